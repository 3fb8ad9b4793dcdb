#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_io.hpp"

namespace lumo::formats {

// One member of a resource archive; names use "\" as separator. The name lives in the listing that
// holds the member, so it is valid as long as that listing is.
struct ArchiveMember {
  std::string_view name;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

// The members of an archive in data order. Their names share one buffer, so a listing of 100,000
// members costs a handful of allocations, not one per name.
class ArchiveListing {
 public:
  ArchiveListing() = default;
  ArchiveListing(const ArchiveListing& o) : names_(o.names_), members_(o.members_) { rebase(o.names_.data()); }
  ArchiveListing(ArchiveListing&& o) noexcept { take(std::move(o)); }
  ArchiveListing& operator=(const ArchiveListing& o) {
    if (this != &o) *this = ArchiveListing(o);
    return *this;
  }
  ArchiveListing& operator=(ArchiveListing&& o) noexcept {
    if (this != &o) take(std::move(o));
    return *this;
  }

  using const_iterator = std::vector<ArchiveMember>::const_iterator;
  const_iterator begin() const { return members_.begin(); }
  const_iterator end() const { return members_.end(); }
  std::size_t size() const { return members_.size(); }
  bool empty() const { return members_.empty(); }
  const ArchiveMember& operator[](std::size_t i) const { return members_[i]; }
  const ArchiveMember& back() const { return members_.back(); }

 private:
  friend std::expected<ArchiveListing, std::string> read_archive_index(const std::filesystem::path& archive);

  // A short buffer moves by copy, so names are pointed at the buffer where it now lives.
  void rebase(const char* old_names) {
    if (old_names == names_.data()) return;
    for (auto& m : members_) m.name = std::string_view(names_.data() + (m.name.data() - old_names), m.name.size());
  }
  void take(ArchiveListing&& o) {
    const char* old_names = o.names_.data();
    names_ = std::move(o.names_);
    members_ = std::move(o.members_);
    rebase(old_names);
    o.names_.clear();
    o.members_.clear();
  }

  std::string names_;
  std::vector<ArchiveMember> members_;
};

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
  OpenArchive(OpenArchive&& o) noexcept = default;
  OpenArchive& operator=(OpenArchive&&) = delete;
  OpenArchive(const OpenArchive&) = delete;

  // The member's first min(size, limit) bytes; the same errors as read_member.
  std::expected<std::vector<unsigned char>, std::string> read_head(const ArchiveMember& member,
                                                                   std::uint64_t limit) const;

 private:
  OpenArchive(platform::FileDescriptor fd, std::uint64_t length) : fd_(std::move(fd)), length_(length) {}
  platform::FileDescriptor fd_;
  std::uint64_t length_;
};

}  // namespace lumo::formats
