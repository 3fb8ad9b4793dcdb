// The Windows side of platform/folder_lock: LockFileEx on one byte far past the note, so that others
// can still read the note while the hold lasts.
#include "platform/folder_lock.hpp"

#include <windows.h>

#include "platform/files.hpp"

namespace lumo::platform {

// The size of read_note's buffer: a note of 5000 bytes would come back as its first 4096.
constexpr std::size_t kMaxNoteBytes = 4096;
// Locks reach past the end of a file; the note never gets near this offset.
constexpr DWORD kLockOffsetHigh = 0x40000000;

// Closing the handle also drops the lock, so there is no separate unlock step. It sits behind a
// unique_ptr, so that moving a FolderLock hands over the pointer and the handle is closed once.
struct FolderLock::Held {
  HANDLE file = INVALID_HANDLE_VALUE;
  ~Held() {
    if (file != INVALID_HANDLE_VALUE) ::CloseHandle(file);
  }
};

namespace {

// Each open must tolerate the others: with less sharing, a second try_take would fail in
// CreateFileW with a sharing error and never reach the lock that tells "held" from "failed".
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A planted link (a reparse point) is opened as itself and refused, never followed.
std::expected<HANDLE, std::string> open_lock_file(const std::filesystem::path& file, DWORD access, DWORD disposition) {
  HANDLE h = ::CreateFileW(long_path(file).c_str(), access, kShareAll, nullptr, disposition,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(system_error_text(::GetLastError()));
  // The attributes come from the open handle, not from the path, so they describe the very file
  // that will be locked or read.
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
    ::CloseHandle(h);
    return std::unexpected(system_error_text(ERROR_INVALID_PARAMETER));
  }
  return h;
}

}  // namespace

FolderLock::FolderLock(std::unique_ptr<Held> held) : held_(std::move(held)) {}
FolderLock::FolderLock(FolderLock&&) noexcept = default;
FolderLock& FolderLock::operator=(FolderLock&&) noexcept = default;
FolderLock::~FolderLock() = default;

std::expected<std::optional<FolderLock>, std::string> FolderLock::try_take(const std::filesystem::path& file) {
  auto h = open_lock_file(file, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS);
  if (!h) return std::unexpected(h.error());
  auto held = std::make_unique<Held>();
  held->file = *h;
  OVERLAPPED at{};
  at.OffsetHigh = kLockOffsetHigh;
  // Locks the single byte at offset 0x40000000 * 2^32 = 2^62, without waiting for a holder.
  if (!::LockFileEx(held->file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    const DWORD err = ::GetLastError();
    if (err == ERROR_LOCK_VIOLATION || err == ERROR_IO_PENDING) return std::optional<FolderLock>();
    return std::unexpected(system_error_text(err));
  }
  FolderLock lock(std::move(held));
  // The last holder's note is wiped only after the lock is won, so a losing attempt leaves a live
  // holder's note alone. If wiping fails, `lock` goes out of scope and the hold ends.
  if (auto emptied = lock.publish({}); !emptied) return std::unexpected(emptied.error());
  return std::optional<FolderLock>(std::move(lock));
}

std::expected<void, std::string> FolderLock::publish(std::string_view note) {
  // The write below starts at the file position, which an earlier publish left at the end of its
  // note; hence the rewind before the cut.
  LARGE_INTEGER start{};
  if (!::SetFilePointerEx(held_->file, start, nullptr, FILE_BEGIN) || !::SetEndOfFile(held_->file)) {
    return std::unexpected(system_error_text(::GetLastError()));
  }
  DWORD written = 0;
  if (!note.empty() && (!::WriteFile(held_->file, note.data(), static_cast<DWORD>(note.size()), &written, nullptr) ||
                        written != note.size())) {
    return std::unexpected(system_error_text(::GetLastError()));
  }
  return {};
}

std::expected<std::string, std::string> FolderLock::read_note(const std::filesystem::path& file) {
  auto h = open_lock_file(file, GENERIC_READ, OPEN_EXISTING);
  if (!h) return std::unexpected(h.error());
  std::string note(kMaxNoteBytes, '\0');
  DWORD got = 0;
  const BOOL ok = ::ReadFile(*h, note.data(), static_cast<DWORD>(note.size()), &got, nullptr);
  // Read before CloseHandle, which may replace the thread's last error.
  const DWORD err = ::GetLastError();
  ::CloseHandle(*h);
  if (!ok) return std::unexpected(system_error_text(err));
  note.resize(got);
  return note;
}

}  // namespace lumo::platform
