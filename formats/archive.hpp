#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::formats {

// One member of a resource archive; names use "\" as separator.
struct ArchiveMember {
  std::string name;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

using ArchiveListing = std::vector<ArchiveMember>;

inline constexpr std::uint32_t kMaxArchiveMembers = 100000;

// Lists an archive from its header, index and name table; member data is not read.
std::expected<ArchiveListing, std::string> read_archive_index(const std::filesystem::path& archive);

// The first member whose name matches under ASCII case-insensitive comparison.
const ArchiveMember* find_member(const ArchiveListing& listing, std::string_view name);

// The member's bytes, read whole.
std::expected<std::vector<unsigned char>, std::string> read_member(const std::filesystem::path& archive,
                                                                   const ArchiveMember& member);

// An archive held open for many reads of member beginnings, so a listing that looks at thousands
// of members opens the file once.
class OpenArchive {
 public:
  static std::expected<OpenArchive, std::string> open(const std::filesystem::path& archive);
  OpenArchive(OpenArchive&& o) noexcept : fd_(o.fd_), length_(o.length_) { o.fd_ = -1; }
  OpenArchive& operator=(OpenArchive&&) = delete;
  OpenArchive(const OpenArchive&) = delete;
  ~OpenArchive();

  // The member's first min(size, limit) bytes; the same errors as read_member.
  std::expected<std::vector<unsigned char>, std::string> read_head(const ArchiveMember& member,
                                                                   std::uint64_t limit) const;

 private:
  OpenArchive(int fd, std::uint64_t length) : fd_(fd), length_(length) {}
  int fd_;
  std::uint64_t length_;
};

}  // namespace lumo::formats
