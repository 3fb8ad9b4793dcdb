/*
 * Implements descriptor-based file access on Linux: opening, creating, read and write hints,
 * copying inside the kernel and flushing. Newly opened descriptors go straight into a
 * FileDescriptor, so every early error return closes them. Functions that take a plain int only
 * borrow it and leave it open. Failures are mostly returned as errno text, but the two hints drop
 * theirs and copy_in_system reports only how many bytes it managed.
 */
#include "platform/file_io.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/files.hpp"

namespace lumo::platform {

namespace {

// Bytes copied inside the kernel between progress reports.
constexpr std::uint64_t kKernelChunk = std::uint64_t{16} << 20;

FileType type_of(mode_t mode) {
  if (S_ISREG(mode)) return FileType::Regular;
  if (S_ISDIR(mode)) return FileType::Folder;
  if (S_ISBLK(mode)) return FileType::Device;
  return FileType::Other;
}

}  // namespace

std::expected<void, std::string> FileDescriptor::close() {
  if (fd_ < 0) return {};
  // fd_ is cleared before the result is known, so a failed close is never retried: Linux has
  // already freed the number, and another file may be using it.
  if (::close(std::exchange(fd_, -1)) != 0) return std::unexpected(errno_text(errno));
  return {};
}

std::expected<OpenedFile, OpenFailure> open_for_reading(const std::filesystem::path& path, Links links) {
  // Non-blocking, so a FIFO without a writer cannot hold the open.
  const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (links == Links::Refuse ? O_NOFOLLOW : 0);
  FileDescriptor fd(::open(path.c_str(), flags));
  if (fd.get() < 0) {
    const int err = errno;
    // ENOTDIR means a parent in the path is not a folder, so the file cannot exist. ELOOP counts
    // as a refused link only under Links::Refuse; when following, it means too many links and
    // stays Other.
    const auto kind = err == ENOENT || err == ENOTDIR ? OpenFailure::Kind::Missing
                      : err == ELOOP && links == Links::Refuse ? OpenFailure::Kind::Link
                                                               : OpenFailure::Kind::Other;
    return std::unexpected(OpenFailure{kind, errno_text(err)});
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(OpenFailure{OpenFailure::Kind::Other, errno_text(errno)});
  OpenedFile opened{std::move(fd), type_of(st.st_mode), static_cast<std::uint64_t>(st.st_size)};
  // fstat gives no useful size for a block device, so the medium's size in bytes replaces it.
  if (opened.type == FileType::Device && ::ioctl(opened.fd.get(), BLKGETSIZE64, &opened.size) != 0) {
    return std::unexpected(OpenFailure{OpenFailure::Kind::Other, errno_text(errno)});
  }
  ::fcntl(opened.fd.get(), F_SETFL, ::fcntl(opened.fd.get(), F_GETFL) & ~O_NONBLOCK);
  return opened;
}

std::expected<FileDescriptor, std::string> create_new_file(const std::filesystem::path& path, bool executable) {
  FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, executable ? 0755 : 0644));
  if (fd.get() < 0) return std::unexpected(errno_text(errno));
  return fd;
}

void advise_sequential(int fd) { (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL); }

// A length of 0 means through to the end of the file.
void start_writeback(int fd) { (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE); }

std::uint64_t copy_in_system(int from, std::uint64_t offset, int to, std::uint64_t size,
                             const std::function<void(std::uint64_t)>& copied) {
  std::uint64_t done = 0;
  while (done < size) {
    // A local offset leaves the position of `from` alone and is recomputed from `done`, so a short
    // copy resumes where it stopped. If every request is served in full, 40 MiB goes as 16, 16 and
    // 8 MiB, with `copied` called after each.
    loff_t in = static_cast<loff_t>(offset + done);
    const ssize_t n = ::copy_file_range(from, &in, to, nullptr, std::min(size - done, kKernelChunk), 0);
    // Zero is the end of the source and a negative value an error; either way the caller gets the
    // count so far.
    if (n <= 0) break;
    done += static_cast<std::uint64_t>(n);
    copied(static_cast<std::uint64_t>(n));
  }
  return done;
}

std::expected<void, std::string> flush_file_system(const std::filesystem::path& folder) {
  FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(errno_text(errno));
  // syncfs accepts any descriptor on the file system, so the folder's own will do.
  if (::syncfs(fd.get()) != 0) return std::unexpected(errno_text(errno));
  return fd.close();
}

std::expected<void, std::string> check_writable(const std::filesystem::path& folder) {
  if (::access(folder.c_str(), W_OK) != 0) return std::unexpected(errno_text(errno));
  return {};
}

bool is_terminal(std::FILE* stream) { return ::isatty(::fileno(stream)) == 1; }

}  // namespace lumo::platform
