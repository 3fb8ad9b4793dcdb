#include "platform/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <limits>
#include <thread>

#include "platform/folders.hpp"
#include "platform/subprocess.hpp"

namespace lumo::platform {

std::string error_text(const std::error_code& ec) {
  std::string m = ec.message();
  return m.empty() ? std::string("Unknown error") : m;
}

std::string errno_text(int err) { return error_text(std::error_code(err, std::generic_category())); }

namespace {

std::expected<void, std::string> write_all_synced(const std::filesystem::path& path,
                                                  std::string_view content) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(errno_text(errno));
  if (auto w = write_all(fd, {reinterpret_cast<const unsigned char*>(content.data()), content.size()}); !w) {
    ::close(fd);
    return w;
  }
  if (::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    return std::unexpected(errno_text(err));
  }
  if (::close(fd) != 0) return std::unexpected(errno_text(errno));
  return {};
}

}  // namespace

std::expected<void, std::string> write_file_synced(const std::filesystem::path& path, std::string_view content) {
  return write_all_synced(path, content);
}

std::expected<void, std::string> read_exact_at(int fd, std::uint64_t offset, std::span<unsigned char> out,
                                               const std::string& short_read) {
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_text(errno));
    }
    if (n == 0) return std::unexpected(short_read);
    done += static_cast<std::size_t>(n);
  }
  return {};
}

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
  auto discard = [&] {
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
  };
  if (auto w = write_all_synced(temp, content); !w) {
    discard();
    return w;
  }
  std::error_code ec;
  for (int attempt = 1;; ++attempt) {
    ec.clear();
    std::filesystem::rename(temp, target, ec);
    if (!ec) return {};
    // A reader holding the file may briefly deny the replace on some systems; retry only that.
    if (ec != std::errc::permission_denied || attempt >= rename_attempts) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  discard();
  return std::unexpected(error_text(ec));
}

namespace {

constexpr std::string_view kTempMark = ".lumo-tmp-";

}  // namespace

std::filesystem::path temp_path_for(const std::filesystem::path& target) {
  static std::atomic<unsigned long> counter{0};
  std::string name = ".";
  name += target.filename().string();
  name += kTempMark;
  name += std::to_string(process_id());
  name += '-';
  name += std::to_string(counter.fetch_add(1));
  return target.parent_path() / name;
}

std::size_t remove_stale_temp_files(const std::filesystem::path& folder) {
  std::size_t removed = 0;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
    const std::string name = e.path().filename().string();
    const auto mark = name.rfind(kTempMark);
    if (name.front() != '.' || mark == std::string::npos) continue;
    const std::string rest = name.substr(mark + kTempMark.size());
    const auto dash = rest.find('-');
    if (dash == 0 || dash == std::string::npos ||
        rest.find_first_not_of("0123456789-") != std::string::npos) {
      continue;
    }
    const long pid = std::stol(rest.substr(0, dash));
    // Only a writer that is gone leaves its temporary file for good.
    if (pid <= 0 || process_exists(static_cast<unsigned long>(pid))) continue;
    std::error_code ignored;
    if (std::filesystem::remove(e.path(), ignored)) ++removed;
  }
  return removed;
}

std::expected<void, std::string> write_file_atomic(const std::filesystem::path& target,
                                                   std::string_view content) {
  return write_then_rename(temp_path_for(target), target, content);
}

std::expected<std::string, std::string> read_file(const std::filesystem::path& path) {
  std::string out;
  auto r = read_regular_file(path, std::numeric_limits<std::uint64_t>::max(), [&](std::span<const unsigned char> piece) {
    out.append(reinterpret_cast<const char*>(piece.data()), piece.size());
  });
  if (!r) return std::unexpected(r.error());
  return out;
}

std::expected<std::string, std::string> SmallFileMemo::read(const std::filesystem::path& path) {
  constexpr std::size_t kMaxEntries = 64;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    std::lock_guard lock(mutex_);
    entries_.erase(path.native());
    return read_file(path);  // the same message a plain read gives
  }
  const auto ns = [](const timespec& t) { return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; };
  Entry key{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
            static_cast<std::uint64_t>(st.st_size), ns(st.st_mtim), ns(st.st_ctim), {}};
  {
    std::lock_guard lock(mutex_);
    if (auto it = entries_.find(path.native()); it != entries_.end()) {
      const Entry& e = it->second;
      if (e.device == key.device && e.inode == key.inode && e.size == key.size &&
          e.modified_ns == key.modified_ns && e.changed_ns == key.changed_ns) {
        return e.text;
      }
    }
  }
  auto text = read_file(path);
  const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                       std::chrono::system_clock::now().time_since_epoch()).count();
  std::lock_guard lock(mutex_);
  if (!text || text->size() != key.size || now - std::max(key.modified_ns, key.changed_ns) < settle_.count()) {
    entries_.erase(path.native());
    return text;
  }
  if (entries_.size() >= kMaxEntries) entries_.clear();
  key.text = *text;
  entries_.insert_or_assign(path.native(), std::move(key));
  return text;
}

std::expected<void, std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t limit,
                                                   const std::function<void(std::span<const unsigned char>)>& piece) {
  // O_NONBLOCK keeps the open itself from waiting for a FIFO's writer; regular files ignore it.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(errno_text(errno));
  struct stat st {};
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
  const auto temp = temp_path_for(target);
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(errno_text(errno));
  std::expected<void, std::string> written;
  auto read = read_regular_file(source, limit, [&](std::span<const unsigned char> piece) {
    if (written) written = write_all(fd, piece);
  });
  if (::close(fd) != 0 && written) written = std::unexpected(errno_text(errno));
  if (!read) written = std::unexpected(read.error());
  if (written && ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
    // Some file systems cannot rename without replacing; a hard link refuses an existing name too.
    const int err = errno;
    if (err != EINVAL || ::link(temp.c_str(), target.c_str()) != 0) {
      written = std::unexpected(errno_text(err == EINVAL ? errno : err));
    }
  }
  std::error_code ignored;
  std::filesystem::remove(temp, ignored);
  return written;
}

std::expected<void, std::string> write_file_no_replace(const std::filesystem::path& target, std::string_view content) {
  const auto temp = temp_path_for(target);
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
  // The new name is durable only once its folder is.
  const auto folder = target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return std::unexpected(errno_text(errno));
  const int synced = ::fsync(dir);
  const int err = errno;
  ::close(dir);
  if (synced != 0) return std::unexpected(errno_text(err));
  return {};
}

std::expected<void, std::string> overwrite_at(const std::filesystem::path& path, std::uint64_t offset,
                                              std::span<const unsigned char> data) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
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
  std::filesystem::create_directories(path, ec);
  if (ec) return std::unexpected(error_text(ec));
  return {};
}

std::optional<FileStamp> file_stamp(const std::filesystem::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileStamp{static_cast<std::uint64_t>(st.st_size),
                   static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

}  // namespace lumo::platform
