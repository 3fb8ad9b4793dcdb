#pragma once
#include "platform/aes.hpp"
// The container layer: every image format becomes a random-access stream of raw disc bytes.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/byte_order.hpp"

#include "platform/file_io.hpp"

namespace lumo::disc {

using platform::be16;
using platform::be32;
using platform::be64;
using platform::le32;
using platform::le64;

using AesKey = platform::AesKey;

// The message of every reader for an image whose bytes do not hold together: "The disc image is
// damaged: " followed by `what`, which finishes the sentence.
std::string damaged(std::string_view what);
// The same for the file-system table: "The disc's file-system table is damaged: " and `what`.
std::string damaged_fst(std::string_view what);

// Where a run of disc bytes lies unchanged in the image file: its descriptor, the offset there and
// how many bytes the run holds.
struct FileExtent {
  int fd;
  std::uint64_t offset;
  std::uint64_t length;
};

// Readable game data: the whole disc on a GameCube-layout image, a decrypted Wii partition otherwise.
class Volume {
 public:
  virtual ~Volume() = default;
  virtual std::uint64_t size() const = 0;
  virtual std::expected<void, std::string> read(std::uint64_t offset, std::span<unsigned char> out) = 0;
  // Offsets and sizes in the header and file-system table are stored shifted right by this much.
  virtual unsigned offset_shift() const = 0;
  // Where the first of `size` bytes from `offset` lie as they are in the image file, so they can be
  // copied file to file: the run from `offset`, at most `size` bytes long; none when those bytes are
  // encrypted, compressed or not stored.
  virtual std::optional<FileExtent> stored_as_is(std::uint64_t, std::uint64_t) const { return std::nullopt; }
};

// Where the Wii common key comes from, for the messages that name it.
struct KeySource {
  std::optional<AesKey> common_key;
  std::string key_file;  // display text of the key file's path
};

// A Wii partition as the disc's partition table and the partition header describe it.
struct PartitionLocation {
  std::uint64_t offset;       // of the partition header on the disc
  std::uint64_t data_offset;  // of the data area, from the partition header
  std::uint64_t data_size;    // bytes of the data area the image holds
  std::array<unsigned char, 0x2C0> header;
};

class BlobReader {
 public:
  virtual ~BlobReader() = default;
  // Size of the raw disc in bytes.
  virtual std::uint64_t size() const = 0;
  // Fills `out` with disc bytes from `offset`; reading past the end is an error.
  virtual std::expected<void, std::string> read(std::uint64_t offset, std::span<unsigned char> out) = 0;
  // Name of the container, e.g. "ISO", "WBFS".
  virtual const char* format() const = 0;
  // Where the first of `size` disc bytes from `offset` lie unchanged in the image file (see Volume).
  virtual std::optional<FileExtent> stored_as_is(std::uint64_t, std::uint64_t) const { return std::nullopt; }
  // A Wii partition's decrypted data. Plain images decrypt its clusters with the title key; a
  // container that stores partitions otherwise (decrypted, or in the clear) overrides this.
  virtual std::expected<std::unique_ptr<Volume>, std::string> open_partition(const PartitionLocation& where,
                                                                              const KeySource& keys);
};

// Opens an image read-only and recognises its container by its content.
std::expected<std::unique_ptr<BlobReader>, std::string> open_blob(const std::filesystem::path& image);

// A plain file opened read-only, read at offsets.
class RawFile {
 public:
  static std::expected<RawFile, std::string> open(const std::filesystem::path& path);
  RawFile(RawFile&& o) noexcept = default;
  RawFile& operator=(RawFile&&) = delete;
  std::uint64_t size() const { return size_; }
  int fd() const { return fd_.get(); }
  std::expected<void, std::string> read(std::uint64_t offset, std::span<unsigned char> out) const;
  // The container the file holds, named when a read finds the file shorter than its tables say.
  void set_container(const char* name) { container_ = name; }

 private:
  RawFile(platform::FileDescriptor fd, std::uint64_t size) : fd_(std::move(fd)), size_(size) {}
  platform::FileDescriptor fd_;
  std::uint64_t size_ = 0;
  const char* container_ = "disc image";
};

}  // namespace lumo::disc
