#include "formats/archive.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include "platform/byte_order.hpp"
#include "platform/file_io.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/text.hpp"
#include "platform/ascii.hpp"

namespace lumo::formats {

namespace {

constexpr char kMagic[24] = "ATG CORE CEMENT LIBRARY";  // 23 characters and the zero byte
constexpr std::size_t kHeaderSize = 60;
constexpr const char* kShortRead = "unexpected end of file";

std::expected<void, std::string> read_exact(int fd, std::uint64_t offset, std::span<unsigned char> out) {
  return platform::read_exact_at(fd, offset, out, kShortRead);
}

using platform::be32;
using platform::le32;


std::expected<platform::OpenedFile, std::string> open_archive(const std::filesystem::path& path) {
  auto opened = platform::open_for_reading(path);
  if (!opened) return std::unexpected("Could not open " + platform::display_text(path) + ": " + opened.error().text);
  return std::move(*opened);
}

// A sort key holds a member's data offset above its position in the index (the count fits in 17
// bits, an offset in 32).
constexpr unsigned kPositionBits = 17;
constexpr std::uint64_t kPositionMask = (std::uint64_t{1} << kPositionBits) - 1;
static_assert(kMaxArchiveMembers <= kPositionMask);

// Sorts keys by offset, keeping index order among equal offsets: a stable radix sort, a byte of the
// offset a pass, skipping bytes every key shares. Far cheaper than a comparison sort at 100,000 keys.
void sort_by_offset(std::uint64_t* keys, std::size_t n) {
  const auto spare_buffer = std::make_unique_for_overwrite<std::uint64_t[]>(n);
  std::uint64_t* from = keys;
  std::uint64_t* to = spare_buffer.get();
  for (unsigned shift = kPositionBits; shift < kPositionBits + 32; shift += 8) {
    std::size_t starts[256] = {};
    for (std::size_t i = 0; i < n; ++i) ++starts[(from[i] >> shift) & 0xFF];
    if (std::find(std::begin(starts), std::end(starts), n) != std::end(starts)) continue;
    std::size_t total = 0;
    for (auto& s : starts) total += std::exchange(s, total);
    for (std::size_t i = 0; i < n; ++i) to[starts[(from[i] >> shift) & 0xFF]++] = from[i];
    std::swap(from, to);
  }
  if (from != keys) std::copy(from, from + n, keys);
}

}  // namespace

std::expected<ArchiveListing, std::string> read_archive_index(const std::filesystem::path& path) {
  auto file = open_archive(path);
  if (!file) return std::unexpected(file.error());
  const std::uint64_t length = file->size;

  unsigned char header[kHeaderSize];
  if (auto r = read_exact(file->fd.get(), 0, header); !r) return std::unexpected(r.error());
  if (std::memcmp(header, kMagic, sizeof kMagic) != 0) return std::unexpected(std::string("Unsupported archive format."));

  // All sums in 64 bits: 32-bit fields cannot overflow them.
  const std::uint64_t index_offset = be32(header + 36), index_size = be32(header + 40);
  const std::uint64_t names_offset = be32(header + 44), names_size = be32(header + 48);
  const std::uint64_t count = be32(header + 56);
  if (names_offset + names_size > length || index_offset + index_size > length || count > kMaxArchiveMembers ||
      index_size != 12 * count) {
    return std::unexpected(std::string("Archive index is out of bounds."));
  }

  // Buffers about to be filled whole are not cleared first: a 100,000-member listing is megabytes.
  const auto index = std::make_unique_for_overwrite<unsigned char[]>(index_size);
  if (auto r = read_exact(file->fd.get(), index_offset, {index.get(), index_size}); !r) return std::unexpected(r.error());
  // Data order, ties in index order: one key per entry, the offset above the entry's position.
  const auto order = std::make_unique_for_overwrite<std::uint64_t[]>(count);
  // Sizes are looked up in data order below; packed apart they take a third of the index's cache lines.
  const auto sizes = std::make_unique_for_overwrite<std::uint32_t[]>(count);
  for (std::size_t i = 0; i < count; ++i) {
    order[i] = (std::uint64_t{be32(&index[i * 12 + 4])} << kPositionBits) | i;
    sizes[i] = be32(&index[i * 12 + 8]);
  }
  sort_by_offset(order.get(), count);

  // The name table is read straight into the listing's buffer and names point into it; a name that
  // is not valid UTF-8 gets a cleaned copy, kept after the table.
  ArchiveListing listing;
  std::string& table = listing.names_;
  std::expected<void, std::string> read = {};
  table.resize_and_overwrite(names_size, [&](char* p, std::size_t n) {
    read = read_exact(file->fd.get(), names_offset, {reinterpret_cast<unsigned char*>(p), n});
    return n;
  });
  if (!read) return std::unexpected(read.error());
  const auto* names = reinterpret_cast<const unsigned char*>(table.data());

  std::string cleaned;
  listing.members_.reserve(count);
  std::uint64_t pos = 8;
  for (std::size_t k = 0; k < count; ++k) {
    const std::size_t i = order[k] & kPositionMask;
    if (pos + 16 > names_size) return std::unexpected(std::string("Truncated name table"));
    const std::uint64_t len = le32(&names[pos + 12]);
    if (len < 2 || len > 1024 || pos + 16 + len + 3 > names_size) {
      return std::unexpected(std::string("Invalid member name."));
    }
    const std::string_view raw(table.data() + pos + 16, len - 1);
    std::uint64_t at = pos + 16, size = raw.size();
    if (!platform::is_valid_utf8(raw)) {
      at = names_size + cleaned.size();
      platform::append_utf8_lossy(cleaned, {names + pos + 16, raw.size()});
      size = names_size + cleaned.size() - at;
    }
    // Where the name lies, kept in the sort key no longer needed, until the buffer is final.
    listing.members_.push_back(ArchiveMember{{}, order[k] >> kPositionBits, sizes[i]});
    order[k] = (at << 16) | size;
    pos += len + 19;
  }
  table += cleaned;
  for (std::size_t k = 0; k < count; ++k) {
    listing.members_[k].name = std::string_view(table).substr(order[k] >> 16, order[k] & 0xFFFF);
  }
  return listing;
}

const ArchiveMember* find_member(const ArchiveListing& listing, std::string_view name) {
  for (const auto& m : listing) {
    if (m.name.size() == name.size() &&
        std::equal(m.name.begin(), m.name.end(), name.begin(),
                   [](char a, char b) { return platform::ascii_lower(a) == platform::ascii_lower(b); })) {
      return &m;
    }
  }
  return nullptr;
}

std::expected<std::vector<unsigned char>, std::string> read_member(const std::filesystem::path& archive,
                                                                   const ArchiveMember& member) {
  auto file = open_archive(archive);
  if (!file) return std::unexpected(file.error());
  // Never allocate more than the file can hold, whatever the index claims.
  if (member.offset > file->size || member.size > file->size - member.offset) {
    return std::unexpected(std::string(kShortRead));
  }
  std::vector<unsigned char> data(member.size);
  if (auto r = read_exact(file->fd.get(), member.offset, data); !r) return std::unexpected(r.error());
  return data;
}

std::expected<OpenArchive, std::string> OpenArchive::open(const std::filesystem::path& archive) {
  auto file = open_archive(archive);
  if (!file) return std::unexpected(file.error());
  return OpenArchive(std::move(file->fd), file->size);
}

std::expected<std::vector<unsigned char>, std::string> OpenArchive::read_head(const ArchiveMember& member,
                                                                              std::uint64_t limit) const {
  if (member.offset > length_ || member.size > length_ - member.offset) return std::unexpected(std::string(kShortRead));
  std::vector<unsigned char> data(std::min(member.size, limit));
  if (auto r = read_exact(fd_.get(), member.offset, data); !r) return std::unexpected(r.error());
  return data;
}

}  // namespace lumo::formats
