// The Linux side of platform/files: descriptors, pread, fsync and renameat2.
#include "platform/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

namespace lumo::platform {

namespace {

// Only ever a new file: an existing name, a planted link among them, is refused rather than written
// through.
std::expected<void, std::string> write_all_synced(const std::filesystem::path& path,
                                                  std::string_view content) {
  // The mode is narrowed by the process umask, and O_CLOEXEC keeps the descriptor out of programs
  // started by exec.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(errno_text(errno));
  if (auto w = write_all(fd, {reinterpret_cast<const unsigned char*>(content.data()), content.size()}); !w) {
    ::close(fd);
    return w;
  }
  if (::fsync(fd) != 0) {
    // Saved before the close, which may set errno itself and hide why the flush failed.
    int err = errno;
    ::close(fd);
    return std::unexpected(errno_text(err));
  }
  // A close can still report a write error, so the content counts as written only once this
  // succeeds too.
  if (::close(fd) != 0) return std::unexpected(errno_text(errno));
  return {};
}

}  // namespace

// A name that is already free (ENOENT) is fine. Between the unlink and the exclusive create the
// path names nothing, and if someone else takes the name in that gap the create fails with "File
// exists".
std::expected<void, std::string> write_file_synced(const std::filesystem::path& path, std::string_view content) {
  // Whatever holds the name (a stale file, a link) goes; the link's target is never touched.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(errno_text(errno));
  return write_all_synced(path, content);
}

std::expected<void, std::string> read_exact_at(int fd, std::uint64_t offset, std::span<unsigned char> out,
                                               const std::string& short_read) {
  std::size_t done = 0;
  while (done < out.size()) {
    // pread leaves the descriptor's own position alone, so threads can share one descriptor. It
    // may return less than asked: for 10 bytes at offset 100, a first read of 4 makes the next one
    // ask for 6 at offset 104.
    ssize_t n = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_text(errno));
    }
    // Zero means the file ended before `out` was full; the part already read stays in `out`. An
    // empty `out` never gets here and succeeds.
    if (n == 0) return std::unexpected(short_read);
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// Writes at the descriptor's current position, so successive calls follow one another;
// copy_file_no_replace relies on this to join its pieces.
std::expected<void, std::string> write_all(int fd, std::span<const unsigned char> data) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_text(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

std::expected<void, std::string> write_then_rename(const std::filesystem::path& temp,
                                                   const std::filesystem::path& target,
                                                   std::string_view content, int rename_attempts) {
  // The error_code form cannot throw for a file system error, and its result is dropped so that
  // the caller sees the first failure, not the one from the cleanup.
  auto discard = [&] {
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
  };
  if (auto w = write_all_synced(temp, content); !w) {
    discard();
    return w;
  }
  std::error_code ec;
  // With rename_attempts at 3, a replace that stays denied is tried three times with two 2 ms
  // pauses between; 1 or less still gives one try.
  for (int attempt = 1;; ++attempt) {
    ec.clear();
    std::filesystem::rename(temp, target, ec);
    // The temporary name is gone once the rename succeeds, so there is nothing to discard. An
    // error returned from here concerns the folder flush, with the new content already under
    // `target`.
    if (!ec) return sync_folder(target.parent_path());
    // A reader holding the file may briefly deny the replace on some systems; retry only that.
    if (ec != std::errc::permission_denied || attempt >= rename_attempts) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  discard();
  return std::unexpected(error_text(ec));
}

std::expected<void, std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t limit,
                                                   const std::function<void(std::span<const unsigned char>)>& piece) {
  // O_NONBLOCK keeps the open itself from waiting for a FIFO's writer; regular files ignore it.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(errno_text(errno));
  struct stat st {};
  // The check is made on the open descriptor, not the path, so the file examined is the one read
  // even if the name is switched meanwhile.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(std::string("Not a regular file."));
  }
  std::uint64_t total = 0;
  unsigned char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return std::unexpected(errno_text(err));
    }
    if (n == 0) break;
    total += static_cast<std::uint64_t>(n);
    // Checked before the piece is handed on, so `piece` never gets more than `limit` bytes in
    // total; a file of exactly `limit` passes. With a limit of 100000 and full reads, the first
    // 65536 bytes are delivered and the second read brings the total to 131072 and fails. A caller
    // must therefore drop what it received when this returns an error.
    if (total > limit) {
      ::close(fd);
      return std::unexpected(std::string("The file is larger than expected."));
    }
    piece({buf, static_cast<std::size_t>(n)});
  }
  ::close(fd);
  return {};
}

std::expected<void, std::string> copy_file_no_replace(const std::filesystem::path& source,
                                                      const std::filesystem::path& target, std::uint64_t limit) {
  // Beside the target means on the same file system, which both the rename and the hard link below
  // need.
  const auto temp = temp_path_for(target);
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(errno_text(errno));
  std::expected<void, std::string> written;
  auto read = read_regular_file(source, limit, [&](std::span<const unsigned char> piece) {
    // After a failed write the remaining pieces are skipped, which keeps the first error.
    if (written) written = write_all(fd, piece);
  });
  if (::close(fd) != 0 && written) written = std::unexpected(errno_text(errno));
  // A read error takes precedence over any write or close error.
  if (!read) written = std::unexpected(read.error());
  if (written && ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
    // Some file systems cannot rename without replacing; a hard link refuses an existing name too.
    const int err = errno;
    if (err != EINVAL || ::link(temp.c_str(), target.c_str()) != 0) {
      // EINVAL means the link was tried, so errno is now the link's; otherwise the rename's own
      // error, such as EEXIST for a taken name, is the one to report.
      written = std::unexpected(errno_text(err == EINVAL ? errno : err));
    }
  }
  std::error_code ignored;
  // After a rename this finds nothing; after a link it drops the second name and the file lives on
  // as `target`; after a failure it deletes the partial copy.
  std::filesystem::remove(temp, ignored);
  return written;
}

std::expected<void, std::string> write_file_no_replace(const std::filesystem::path& target, std::string_view content) {
  const auto temp = temp_path_for(target);
  // The content is flushed before `target` can appear, so the name never reaches the disk ahead of
  // its bytes.
  if (auto w = write_all_synced(temp, content); !w) {
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
    return w;
  }
  std::expected<void, std::string> moved;
  if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
    // Some file systems cannot rename without replacing; a hard link refuses an existing name too.
    const int err = errno;
    if (err != EINVAL || ::link(temp.c_str(), target.c_str()) != 0) {
      moved = std::unexpected(errno_text(err == EINVAL ? errno : err));
    }
  }
  std::error_code ignored;
  std::filesystem::remove(temp, ignored);
  if (!moved) return moved;
  // Comes after the temporary name is removed, so one flush covers both changes to the folder.
  return sync_folder(target.parent_path());
}

std::optional<std::uint64_t> free_bytes(const std::filesystem::path& folder) {
  struct statvfs fs {};
  if (::statvfs(folder.c_str(), &fs) != 0) return std::nullopt;
  // f_bavail leaves out blocks reserved for root and counts in units of f_frsize: 1000 blocks of
  // 4096 give 4096000 bytes. Widening first keeps the product in 64 bits.
  return static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
}

// An empty path is what parent_path() gives for a bare name such as "a.txt", and means the current
// folder.
std::expected<void, std::string> sync_folder(const std::filesystem::path& path) {
  // A rename or a new name is durable only once its folder is.
  const auto folder = path.empty() ? std::filesystem::path(".") : path;
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return std::unexpected(errno_text(errno));
  const int synced = ::fsync(dir);
  const int err = errno;
  ::close(dir);
  // Some file systems cannot flush a folder at all; their renames are as durable as they get.
  if (synced != 0 && err != EINVAL && err != ENOTSUP) return std::unexpected(errno_text(err));
  return {};
}

// Works in place without a temporary file, so a failure midway leaves the earlier bytes already
// replaced. A link as the last part of the path is refused, and a range running past the end makes
// the file grow.
std::expected<void, std::string> overwrite_at(const std::filesystem::path& path, std::uint64_t offset,
                                              std::span<const unsigned char> data) {
  int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno_text(errno));
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::pwrite(fd, data.data() + done, data.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return std::unexpected(errno_text(err));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) {
    const int err = errno;
    ::close(fd);
    return std::unexpected(errno_text(err));
  }
  if (::close(fd) != 0) return std::unexpected(errno_text(errno));
  return {};
}

std::expected<void, std::string> create_folders(const std::filesystem::path& path) {
  std::error_code ec;
  // A folder that already exists makes this return false with no error, so `ec` decides and not
  // the result.
  std::filesystem::create_directories(path, ec);
  if (ec) return std::unexpected(error_text(ec));
  return {};
}

// Links are followed and the kind of file is not checked, so a folder gets a stamp too.
std::optional<FileStamp> file_stamp(const std::filesystem::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileStamp{static_cast<std::uint64_t>(st.st_size),
                   static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}


std::optional<FileIdentity> regular_file_identity(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const auto ns = [](const timespec& t) { return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; };
  // The change time also moves on a rename or a permission change and cannot be set by a program
  // the way the modification time can, so it shows edits whose modification time was put back.
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                      static_cast<std::uint64_t>(st.st_size), ns(st.st_mtim), ns(st.st_ctim)};
}

std::optional<std::uint64_t> modified_ms_since_epoch(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  // Whole milliseconds: 1 s and 234567890 ns give 1000 + 234 = 1234. Before 1970 the seconds are
  // negative and the sum is clamped to 0 below.
  const std::int64_t ms = std::int64_t{st.st_mtim.tv_sec} * 1000 + st.st_mtim.tv_nsec / 1'000'000;
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

std::filesystem::path long_path(const std::filesystem::path& path) { return path; }

}  // namespace lumo::platform
