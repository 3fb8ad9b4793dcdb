#include "disc/compare.hpp"

#include <algorithm>
#include <cstring>
#include <set>

#include "platform/file_io.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/text.hpp"

namespace lumo::disc {

namespace {

// Both sides are read in pieces of this size: large enough that system calls cost little, small
// enough that a piece is still in the cache when it is compared.
constexpr std::size_t kComparePiece = 256 << 10;

std::string relative_path(const std::string& table_path) {
  std::string relative = table_path;
  while (!relative.empty() && relative.front() == '/') relative.erase(0, 1);
  return relative;
}

// Reads exactly out.size() bytes of the disc file `path` from where the reader stands: from the
// image file itself where the bytes lie there unchanged, through the reader otherwise.
std::expected<void, std::string> read_disc_piece(FileReader& reader, const std::string& path,
                                                 std::span<unsigned char> out) {
  // The image was checked when it was opened, so it shrank since.
  const auto ends = [&] {
    return damaged("the image file ends inside \"" + platform::printable_text(path) + "\".");
  };
  std::size_t filled = 0;
  while (filled < out.size()) {
    const auto rest = out.subspan(filled);
    if (const auto extent = reader.next_as_is()) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(rest.size(), extent->length));
      if (auto r = platform::read_exact_at(extent->fd, extent->offset, rest.first(n), ends()); !r) {
        return r;
      }
      reader.skip(n);
      filled += n;
      continue;
    }
    auto n = reader.read(rest);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return std::unexpected(ends());
    filled += *n;
  }
  return {};
}

// Offset of the first differing byte, if any.
std::optional<std::size_t> first_difference(std::span<const unsigned char> a, std::span<const unsigned char> b) {
  if (std::memcmp(a.data(), b.data(), a.size()) == 0) return std::nullopt;
  const auto where = std::mismatch(a.begin(), a.end(), b.begin());
  return static_cast<std::size_t>(where.first - a.begin());
}

}  // namespace

std::expected<std::vector<FileDifference>, std::string> compare_files(Volume& volume, std::span<const FstEntry> table,
                                                                      const std::filesystem::path& folder,
                                                                      const ExtractProgress& progress) {
  const std::uint64_t total = total_file_bytes(table);
  std::vector<unsigned char> disc_piece(kComparePiece), folder_piece(kComparePiece);
  std::vector<FileDifference> differences;
  std::uint64_t done = 0;
  for (const auto& e : table) {
    if (e.is_dir) continue;
    const std::string relative = relative_path(e.path);
    const auto target = folder / relative;
    // Whatever happens to this file, the count moves past it, so the total is reached.
    const std::uint64_t file_end = done + e.size;
    const auto skip_rest = [&] {
      done = file_end;
      if (progress) progress(done, total, e.path);
    };
    auto opened = platform::open_for_reading(target, platform::Links::Refuse);
    if (!opened) {
      switch (opened.error().kind) {
        case platform::OpenFailure::Kind::Missing:
          differences.push_back({relative, FileDifference::Kind::Missing, e.size, 0});
          break;
        case platform::OpenFailure::Kind::Link:
          differences.push_back({relative, FileDifference::Kind::NotAFile, e.size, 0});
          break;
        case platform::OpenFailure::Kind::Other:
          return std::unexpected(platform::printable_text(platform::display_text(target)) + ": " + opened.error().text);
      }
      skip_rest();
      continue;
    }
    if (opened->type != platform::FileType::Regular) {
      differences.push_back({relative, FileDifference::Kind::NotAFile, e.size, 0});
      skip_rest();
      continue;
    }
    if (opened->size != e.size) {
      differences.push_back({relative, FileDifference::Kind::Size, e.size, opened->size});
      skip_rest();
      continue;
    }
    const int fd = opened->fd.get();
    platform::advise_sequential(fd);
    auto reader = FileReader::open(volume, e);
    if (!reader) return std::unexpected(reader.error());
    std::uint64_t pos = 0;
    while (pos < e.size) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kComparePiece, e.size - pos));
      const auto mine = std::span<unsigned char>(folder_piece).first(n);
      const auto theirs = std::span<unsigned char>(disc_piece).first(n);
      if (auto r = read_disc_piece(*reader, e.path, theirs); !r) return std::unexpected(r.error());
      // The size was checked, so a short read means the file shrank while being read.
      if (auto r = platform::read_exact_at(fd, pos, mine,
                                           platform::printable_text(platform::display_text(target)) +
                                               ": the file changed while it was read.");
          !r) {
        return std::unexpected(r.error());
      }
      if (const auto at = first_difference(theirs, mine)) {
        differences.push_back({relative, FileDifference::Kind::Content, e.size, pos + *at});
        break;
      }
      pos += n;
      done += n;
      if (progress) progress(done, total, e.path);
    }
    if (done != file_end) skip_rest();
  }
  return differences;
}

std::expected<std::vector<std::string>, std::string> unlisted_entries(std::span<const FstEntry> table,
                                                                      const std::filesystem::path& folder) {
  std::set<std::string> listed;
  for (const auto& e : table) listed.insert(relative_path(e.path));
  std::vector<std::string> unlisted;
  std::error_code ec;
  std::filesystem::recursive_directory_iterator it(folder, ec), end;
  if (ec == std::errc::no_such_file_or_directory) return unlisted;
  if (ec) return std::unexpected(platform::display_text(folder) + ": " + platform::error_text(ec));
  for (; it != end; it.increment(ec)) {
    if (ec) return std::unexpected(platform::display_text(folder) + ": " + platform::error_text(ec));
    const std::string relative = it->path().lexically_relative(folder).generic_string();
    if (listed.contains(relative)) continue;
    unlisted.push_back(relative);
    // A folder the disc does not have is one finding, not one per file inside it.
    if (it->is_directory(ec) && !it->is_symlink(ec)) it.disable_recursion_pending();
  }
  std::sort(unlisted.begin(), unlisted.end());
  return unlisted;
}

}  // namespace lumo::disc
