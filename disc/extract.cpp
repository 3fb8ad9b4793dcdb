#include "disc/extract.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <vector>

#include "platform/files.hpp"
#include "platform/folders.hpp"

namespace lumo::disc {

namespace {

// Large enough for full-speed sequential reads, small enough to be one reused allocation.
constexpr std::size_t kCopyBuffer = 1 << 20;

}  // namespace

std::uint64_t total_file_bytes(std::span<const FstEntry> table) {
  std::uint64_t total = 0;
  for (const auto& e : table) {
    if (!e.is_dir) total += e.size;
  }
  return total;
}

std::expected<void, std::string> write_new_file(const std::filesystem::path& path, std::span<const unsigned char> data) {
  if (auto made = platform::create_folders(path.parent_path()); !made) return made;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(platform::errno_text(errno));
  if (auto w = platform::write_all(fd, data); !w) {
    ::close(fd);
    return w;
  }
  if (::close(fd) != 0) return std::unexpected(platform::errno_text(errno));
  return {};
}

std::expected<void, std::string> extract_files(Volume& volume, std::span<const FstEntry> table,
                                               const std::filesystem::path& folder, const ExtractProgress& progress) {
  const std::uint64_t total = total_file_bytes(table);
  std::vector<unsigned char> buffer(kCopyBuffer);
  std::uint64_t done = 0;
  for (const auto& e : table) {
    if (e.is_dir) continue;
    std::string relative = e.path;
    while (!relative.empty() && relative.front() == '/') relative.erase(0, 1);
    const auto target = (folder / relative).lexically_normal();
    // The table parser refuses escaping names; this keeps every write inside the folder.
    const auto rel = target.lexically_relative(folder);
    if (relative.empty() || rel.empty() || *rel.begin() == "..") {
      return std::unexpected("The disc's file-system table is damaged: \"" + e.path + "\" would leave the game folder.");
    }
    if (auto made = platform::create_folders(target.parent_path()); !made) return made;
    auto reader = FileReader::open(volume, e);
    if (!reader) return std::unexpected(reader.error());
    int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return std::unexpected(platform::display_text(target) + ": " + platform::errno_text(errno));
    for (;;) {
      auto n = reader->read(buffer);
      if (!n) {
        ::close(fd);
        return std::unexpected(n.error());
      }
      if (*n == 0) break;
      if (auto w = platform::write_all(fd, {buffer.data(), *n}); !w) {
        ::close(fd);
        return w;
      }
      done += *n;
      if (progress) progress(done, total, e.path);
    }
    if (::close(fd) != 0) return std::unexpected(platform::errno_text(errno));
  }
  return {};
}

}  // namespace lumo::disc
