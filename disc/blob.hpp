#pragma once
// The container layer: every image format becomes a random-access stream of raw disc bytes.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

namespace lumo::disc {

class BlobReader {
 public:
  virtual ~BlobReader() = default;
  // Size of the raw disc in bytes.
  virtual std::uint64_t size() const = 0;
  // Fills `out` with disc bytes from `offset`; reading past the end is an error.
  virtual std::expected<void, std::string> read(std::uint64_t offset, std::span<unsigned char> out) = 0;
  // Name of the container, e.g. "ISO", "WBFS".
  virtual const char* format() const = 0;
  // True when Wii partition clusters are stored in the clear (NFS decrypts them with its own key).
  virtual bool partitions_in_clear() const { return false; }
};

// Opens an image read-only and recognises its container by its content.
std::expected<std::unique_ptr<BlobReader>, std::string> open_blob(const std::filesystem::path& image);

// A plain file opened read-only, read with pread.
class RawFile {
 public:
  static std::expected<RawFile, std::string> open(const std::filesystem::path& path);
  RawFile(RawFile&& o) noexcept;
  RawFile& operator=(RawFile&&) = delete;
  ~RawFile();
  std::uint64_t size() const { return size_; }
  std::expected<void, std::string> read(std::uint64_t offset, std::span<unsigned char> out) const;

 private:
  RawFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

// Big- and little-endian field reads from a byte buffer whose bounds the caller has checked.
inline std::uint32_t be32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
inline std::uint16_t be16(const unsigned char* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }
inline std::uint64_t be64(const unsigned char* p) { return (std::uint64_t{be32(p)} << 32) | be32(p + 4); }
inline std::uint32_t le32(const unsigned char* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}
inline std::uint64_t le64(const unsigned char* p) { return std::uint64_t{le32(p)} | (std::uint64_t{le32(p + 4)} << 32); }

}  // namespace lumo::disc
