#pragma once
// The comparer: checks a folder that was extracted from a volume against the volume's files, byte
// for byte, reading both sides in streams. It never writes.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "disc/extract.hpp"
#include "disc/filesystem.hpp"

namespace lumo::disc {

// One way a folder's copy of a file differs from the disc's file.
struct FileDifference {
  enum class Kind {
    Missing,   // no such entry in the folder
    NotAFile,  // the name holds a folder, link or device instead of a regular file
    Size,      // `found` bytes instead of `expected`
    Content,   // same size; the first differing byte is at offset `found`
    Unlisted,  // a file in the folder that the disc does not have
  };
  std::string path;  // relative to the compared folder, "/" separated
  Kind kind;
  std::uint64_t expected = 0;
  std::uint64_t found = 0;
};

// Compares every file of the table with `folder`/<path>, in table order; runs stored unchanged in
// the image file are read from it directly. Reports each file's first difference only. An error is
// a read failure of either side, not a difference.
std::expected<std::vector<FileDifference>, std::string> compare_files(Volume& volume, std::span<const FstEntry> table,
                                                                      const std::filesystem::path& folder,
                                                                      const ExtractProgress& progress);

// Entries below `folder` that are neither a file nor a folder of the table, sorted by path. Links
// are not followed.
std::expected<std::vector<std::string>, std::string> unlisted_entries(std::span<const FstEntry> table,
                                                                      const std::filesystem::path& folder);

}  // namespace lumo::disc
