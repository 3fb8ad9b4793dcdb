#pragma once
// The extractor: copies a volume's files into a folder. It only copies; what the files mean,
// and which disc may be extracted, is decided above it.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

#include "disc/filesystem.hpp"

namespace lumo::disc {

// Called after every chunk read and handed to the writer (or copied file to file): bytes copied so
// far, bytes to copy, the file's table path.
using ExtractProgress = std::function<void(std::uint64_t done, std::uint64_t total, const std::string& file)>;

// Sum of the sizes of the table's files.
std::uint64_t total_file_bytes(std::span<const FstEntry> table);

// Copies every file of the table, in table order, to `folder`/<path>: runs stored unchanged in the
// image file inside the kernel, the rest read and decoded here while a second thread writes.
std::expected<void, std::string> extract_files(Volume& volume, std::span<const FstEntry> table,
                                               const std::filesystem::path& folder, const ExtractProgress& progress);

// Writes bytes to a new file, creating its parent folders; the error is the system's text.
std::expected<void, std::string> write_new_file(const std::filesystem::path& path, std::span<const unsigned char> data);

}  // namespace lumo::disc
