#pragma once
// The file-system layer: the system files and the file-system table of a volume.
#include <algorithm>
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "disc/volume.hpp"

namespace lumo::disc {

struct SystemFiles {
  std::vector<unsigned char> boot;       // 1088 bytes
  std::vector<unsigned char> bi2;        // 8192 bytes
  std::vector<unsigned char> apploader;  // header, code and trailer
  std::vector<unsigned char> fst;        // as stored
  std::vector<unsigned char> dol;        // main.dol, as long as its sections reach
};

std::expected<SystemFiles, std::string> read_system_files(Volume& volume);

// The files of a game folder's sys/ folder, by name, with the bytes each holds (the disc header and
// bi2 at their stored sizes).
using NamedBytes = std::pair<const char*, std::span<const unsigned char>>;
std::array<NamedBytes, 5> system_file_parts(const SystemFiles& sys);

struct FstEntry {
  std::string path;  // "/" separated, from the root, without a leading "/"
  bool is_dir = false;
  std::uint64_t offset = 0;  // files: byte offset in the volume
  std::uint32_t size = 0;    // files: size in bytes
};

// Parses the table; names that could leave the folder they are extracted to are refused.
std::expected<std::vector<FstEntry>, std::string> parse_fst(std::span<const unsigned char> fst, unsigned offset_shift);

// Sequential reads of one file into the caller's buffer.
class FileReader {
 public:
  static std::expected<FileReader, std::string> open(Volume& volume, const FstEntry& file);
  // Bytes read into `out`; 0 at the end of the file.
  std::expected<std::size_t, std::string> read(std::span<unsigned char> out);
  // Where the next bytes of the file lie unchanged in the image file, if they do.
  std::optional<FileExtent> next_as_is() const {
    if (pos_ == size_) return std::nullopt;
    return volume_->stored_as_is(offset_ + pos_, size_ - pos_);
  }
  // Moves past `n` bytes copied some other way.
  void skip(std::uint64_t n) { pos_ += std::min(n, size_ - pos_); }

 private:
  FileReader(Volume& v, std::uint64_t offset, std::uint64_t size) : volume_(&v), offset_(offset), size_(size) {}
  Volume* volume_;
  std::uint64_t offset_, size_, pos_ = 0;
};

}  // namespace lumo::disc
