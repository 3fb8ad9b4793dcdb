// The Linux side of platform/folder_lock: flock on a descriptor that no child inherits.
#include "platform/folder_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_io.hpp"
#include "platform/files.hpp"

namespace lumo::platform {

// A note is a line of address and secret; anything longer is not ours.
constexpr std::size_t kMaxNoteBytes = 4096;

struct FolderLock::Held {
  FileDescriptor fd;
};

namespace {

// Never through a planted link, and never handed to the game or the builder, which outlive no hold.
std::expected<FileDescriptor, std::string> open_lock_file(const std::filesystem::path& file) {
  FileDescriptor fd(::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) return std::unexpected(errno_text(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(errno_text(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(errno_text(EINVAL));
  return fd;
}

}  // namespace

FolderLock::FolderLock(std::unique_ptr<Held> held) : held_(std::move(held)) {}
FolderLock::FolderLock(FolderLock&&) noexcept = default;
FolderLock& FolderLock::operator=(FolderLock&&) noexcept = default;
FolderLock::~FolderLock() = default;

std::expected<std::optional<FolderLock>, std::string> FolderLock::try_take(const std::filesystem::path& file) {
  auto fd = open_lock_file(file);
  if (!fd) return std::unexpected(fd.error());
  while (::flock(fd->get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return std::optional<FolderLock>();
    return std::unexpected(errno_text(errno));
  }
  // A file left by an older launcher, or created by hand, is made private before a note goes in.
  (void)::fchmod(fd->get(), 0600);
  if (::ftruncate(fd->get(), 0) != 0) return std::unexpected(errno_text(errno));
  return std::optional<FolderLock>(FolderLock(std::make_unique<Held>(Held{std::move(*fd)})));
}

std::expected<void, std::string> FolderLock::publish(std::string_view note) {
  const int fd = held_->fd.get();
  if (::ftruncate(fd, 0) != 0) return std::unexpected(errno_text(errno));
  std::size_t done = 0;
  while (done < note.size()) {
    const ssize_t n = ::pwrite(fd, note.data() + done, note.size() - done, static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_text(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

std::expected<std::string, std::string> FolderLock::read_note(const std::filesystem::path& file) {
  FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return std::unexpected(errno_text(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(errno_text(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(errno_text(EINVAL));
  std::string note(kMaxNoteBytes, '\0');
  ssize_t n;
  do {
    n = ::pread(fd.get(), note.data(), note.size(), 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return std::unexpected(errno_text(errno));
  note.resize(static_cast<std::size_t>(n));
  return note;
}

}  // namespace lumo::platform
