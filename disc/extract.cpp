#include "disc/extract.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "platform/files.hpp"
#include "platform/folders.hpp"

namespace lumo::disc {

namespace {

// Large enough for full-speed sequential reads, small enough to be one reused allocation. A page
// short of 1 MiB: writes of exactly 1 MiB, page aligned, are several times slower in some page caches.
constexpr std::size_t kCopyBuffer = (1 << 20) - 4096;
// Bytes copied inside the kernel between progress reports.
constexpr std::uint64_t kKernelChunk = std::uint64_t{16} << 20;

// Copies what it can of a file that lies unchanged in the image file without passing it through
// this process (a copy-on-write file system may even share the blocks). Returns the bytes copied;
// whatever is left, after a refusal or any failure, goes the ordinary way, which reports errors.
std::uint64_t copy_in_kernel(const FileExtent& from, std::uint64_t size, int to,
                             const std::function<void(std::uint64_t)>& copied) {
  std::uint64_t done = 0;
  while (done < size) {
    loff_t in = static_cast<loff_t>(from.offset + done);
    const ssize_t n = ::copy_file_range(from.fd, &in, to, nullptr, std::min(size - done, kKernelChunk), 0);
    if (n <= 0) break;
    done += static_cast<std::uint64_t>(n);
    copied(static_cast<std::uint64_t>(n));
  }
  return done;
}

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
  bool kernel_copies = true;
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
      // Runs stored unchanged go file to file; the rest, a buffer at a time, through this process.
      if (const auto extent = kernel_copies ? reader->next_as_is() : std::nullopt) {
        const std::uint64_t copied = copy_in_kernel(*extent, extent->length, fd, [&](std::uint64_t n) {
          done += n;
          if (progress) progress(done, total, e.path);
        });
        reader->skip(copied);
        if (copied == extent->length) continue;
        // Refused outright (another file system, a disc drive): not worth asking again.
        if (copied == 0) kernel_copies = false;
      }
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
