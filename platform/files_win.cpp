// The Windows side of platform/files: wide-character calls on extended-length paths, C runtime
// descriptors over system handles, and MoveFileExW for every publish.
#include "platform/files.hpp"

#include <windows.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>
#include <utility>

#include "platform/text.hpp"

namespace lumo::platform {

namespace {

// Every open lets others read, write, rename and delete the file, as a POSIX open does.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// ReadFile and WriteFile count in a DWORD; longer runs go in pieces of this size.
constexpr std::size_t kMaxPiece = std::size_t{1} << 30;
// 1601-01-01 to 1970-01-01 in 100-nanosecond units.
constexpr std::int64_t kUnitsTo1970 = 116'444'736'000'000'000;

// Reads the calling thread's last-error value, which a later system call may overwrite, so call it
// straight after the failure and before any cleanup.
std::string last_error_text() { return system_error_text(::GetLastError()); }

// A handle closed when it goes out of scope.
class Handle {
 public:
  // Takes ownership. INVALID_HANDLE_VALUE, which CreateFileW returns on failure, is the one empty
  // state; a null handle would count as valid and be passed to CloseHandle.
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() {
    if (valid()) ::CloseHandle(h_);
  }
  // A copy would close the same handle twice. Deleting the copy also leaves no implicit move, so
  // functions can return a Handle only as a freshly built value, as open_file does.
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool valid() const { return h_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return h_; }
  // Closes now, so that a failed close can be reported.
  bool close() { return ::CloseHandle(std::exchange(h_, INVALID_HANDLE_VALUE)) != 0; }

 private:
  HANDLE h_;
};

// Failure shows only as an invalid Handle; callers must test valid() and fetch the error before
// making another system call.
Handle open_file(const std::filesystem::path& path, DWORD access, DWORD disposition,
                 DWORD flags = FILE_ATTRIBUTE_NORMAL) {
  return Handle(::CreateFileW(long_path(path).c_str(), access, kShareAll, nullptr, disposition, flags, nullptr));
}

// The descriptor keeps ownership of this handle, so it must not be wrapped in Handle, which would
// close it behind the C runtime's back.
HANDLE descriptor_handle(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

// Splits the offset into its low and high 32 bits: 0x100000005 becomes Offset 5 and OffsetHigh 1.
// The event field stays null.
OVERLAPPED at_offset(std::uint64_t offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return at;
}

// The high half is widened before the shift, because shifting a 32-bit value by 32 is undefined.
std::uint64_t file_time_units(const FILETIME& t) {
  return (std::uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime;
}

// Signed, so that times before 1970 come out negative. One second after 1970 is 10,000,000 units
// past the constant, which gives 1,000,000,000 ns.
std::int64_t unix_ns(std::int64_t units_since_1601) { return (units_since_1601 - kUnitsTo1970) * 100; }

// Writes at `offset`, or at the handle's position when there is none.
std::expected<void, std::string> write_handle(HANDLE h, std::span<const unsigned char> data,
                                              std::optional<std::uint64_t> offset) {
  // Empty data skips the loop and succeeds without touching the handle.
  std::size_t done = 0;
  while (done < data.size()) {
    // Clamping before the cast keeps the count within a DWORD: 2.5 GiB goes out as 1 GiB, 1 GiB
    // and 0.5 GiB.
    const auto want = static_cast<DWORD>(std::min(data.size() - done, kMaxPiece));
    // Rebuilt on each pass so that a positioned write continues where the last piece ended.
    // Without an offset it goes unused, and the handle's own position advances instead.
    OVERLAPPED at = at_offset(offset.value_or(0) + done);
    DWORD n = 0;
    if (!::WriteFile(h, data.data() + done, want, &n, offset ? &at : nullptr)) return std::unexpected(last_error_text());
    // A write that succeeds but moves no bytes would repeat forever, so it is turned into an
    // error.
    if (n == 0) return std::unexpected(system_error_text(ERROR_WRITE_FAULT));
    done += n;
  }
  return {};
}

// Creates `path`, which must not exist (a link there is refused, not followed), writes `content` and
// flushes it to disk.
std::expected<void, std::string> write_synced(const std::filesystem::path& path, std::string_view content) {
  Handle file = open_file(path, GENERIC_WRITE, CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT);
  if (!file.valid()) return std::unexpected(last_error_text());
  const std::span<const unsigned char> bytes(reinterpret_cast<const unsigned char*>(content.data()), content.size());
  if (auto w = write_handle(file.get(), bytes, std::nullopt); !w) return w;
  if (!::FlushFileBuffers(file.get())) return std::unexpected(last_error_text());
  if (!file.close()) return std::unexpected(last_error_text());
  return {};
}

// The result is dropped on purpose: callers also run this after a successful move, when the
// temporary name no longer exists.
void remove_quietly(const std::filesystem::path& path) { ::DeleteFileW(long_path(path).c_str()); }

// Moves `temp` to `target` only while that name is free; the move reaches the disk before it returns.
std::expected<void, std::string> publish(const std::filesystem::path& temp, const std::filesystem::path& target) {
  // Without MOVEFILE_REPLACE_EXISTING a taken name makes the move fail, so the system decides in
  // one step whether the name is free. On failure `temp` stays behind for the caller to delete.
  if (!::MoveFileExW(long_path(temp).c_str(), long_path(target).c_str(), MOVEFILE_WRITE_THROUGH)) {
    return std::unexpected(last_error_text());
  }
  return {};
}

// The absolute form of `path` with separators, "." and ".." resolved as the system resolves them.
std::wstring full_path(const std::filesystem::path& path) {
  const std::wstring& in = path.native();
  std::wstring out(std::max<std::size_t>(in.size() + 1, MAX_PATH), L'\0');
  for (;;) {
    // A fit returns the length without the terminator; too small a buffer returns the size needed
    // with it. A 300-character result in a 260-character buffer returns 301, and the second pass
    // returns 300, which is below 301.
    const DWORD n = ::GetFullPathNameW(in.c_str(), static_cast<DWORD>(out.size()), out.data(), nullptr);
    if (n == 0) return in;  // the call that gets the path reports what is wrong with it
    if (n < out.size()) {
      out.resize(n);
      return out;
    }
    // Loops rather than retrying once, since a relative path depends on the current directory,
    // which can change between calls.
    out.resize(n);
  }
}

// Two system structures filled from one handle, so both describe the same file even if the name is
// replaced meanwhile. `basic` is needed for ChangeTime, which the other structure lacks.
struct Information {
  BY_HANDLE_FILE_INFORMATION file{};
  FILE_BASIC_INFO basic{};
  bool regular = false;
};

// What one open for attributes tells; links are followed, as stat follows them.
std::optional<Information> information(const std::filesystem::path& path) {
  // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder; without it file_stamp and
  // modified_ms_since_epoch would give nothing for folders.
  Handle h = open_file(path, FILE_READ_ATTRIBUTES, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  if (!h.valid()) return std::nullopt;
  Information i;
  if (!::GetFileInformationByHandle(h.get(), &i.file) ||
      !::GetFileInformationByHandleEx(h.get(), FileBasicInfo, &i.basic, sizeof i.basic)) {
    return std::nullopt;
  }
  // The disk test rules out pipes and consoles, the attribute test rules out folders.
  i.regular = ::GetFileType(h.get()) == FILE_TYPE_DISK && (i.file.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  return i;
}

std::uint64_t size_of(const BY_HANDLE_FILE_INFORMATION& f) {
  return (std::uint64_t{f.nFileSizeHigh} << 32) | f.nFileSizeLow;
}

bool is_folder(const std::filesystem::path& path) {
  // INVALID_FILE_ATTRIBUTES has all bits set, the folder bit included, so it must be excluded
  // first. A missing or unreadable path therefore counts as no folder.
  const DWORD attributes = ::GetFileAttributesW(long_path(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

std::string system_error_text(unsigned long code) {
  wchar_t* text = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address through the cast
  // pointer. IGNORE_INSERTS leaves markers such as %1 alone, as no arguments are supplied for
  // them.
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
      reinterpret_cast<LPWSTR>(&text), 0, nullptr);
  // On failure `text` is null and `n` is 0, which gives an empty message and leads to the numeric
  // fallback below.
  std::wstring message(text != nullptr ? text : L"", n);
  ::LocalFree(text);
  // System messages usually end in a line break, which would spoil text placed inside a longer
  // sentence.
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' ')) {
    message.pop_back();
  }
  if (message.empty()) return "Unknown error " + std::to_string(code);
  return utf8_from_wide(message);
}

std::filesystem::path long_path(const std::filesystem::path& path) {
  const std::wstring& in = path.native();
  // Prefixed paths pass unchanged, so applying this twice does no harm. An empty path also passes,
  // leaving the file call to report it.
  if (in.empty() || in.starts_with(LR"(\\?\)") || in.starts_with(LR"(\\.\)")) return path;
  std::wstring full = full_path(path);
  if (full.starts_with(LR"(\\?\)") || full.starts_with(LR"(\\.\)")) return full;  // a device
  // Must follow the device test, whose prefixes also begin with two backslashes. \\server\share\f
  // becomes \\?\UNC\server\share\f.
  if (full.starts_with(LR"(\\)")) return LR"(\\?\UNC\)" + full.substr(2);
  return LR"(\\?\)" + full;
}

std::expected<void, std::string> sync_folder(const std::filesystem::path&) { return {}; }

std::optional<std::uint64_t> free_bytes(const std::filesystem::path& folder) {
  ULARGE_INTEGER available{};
  if (!::GetDiskFreeSpaceExW(full_path(folder).c_str(), &available, nullptr, nullptr)) return std::nullopt;
  return available.QuadPart;
}

std::expected<void, std::string> write_file_synced(const std::filesystem::path& path, std::string_view content) {
  // Whatever holds the name (a stale file, a link) goes; the link's target is never touched.
  if (!::DeleteFileW(long_path(path).c_str()) && ::GetLastError() != ERROR_FILE_NOT_FOUND) {
    return std::unexpected(last_error_text());
  }
  return write_synced(path, content);
}

// A positioned read on a descriptor's handle: like pread, safe from several threads at once (though,
// unlike pread, it moves the descriptor's position).
std::expected<void, std::string> read_exact_at(int fd, std::uint64_t offset, std::span<unsigned char> out,
                                               const std::string& short_read) {
  const HANDLE h = descriptor_handle(fd);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(errno_text(EBADF));
  std::size_t done = 0;
  while (done < out.size()) {
    const auto want = static_cast<DWORD>(std::min(out.size() - done, kMaxPiece));
    OVERLAPPED at = at_offset(offset + done);
    DWORD n = 0;
    if (!::ReadFile(h, out.data() + done, want, &n, &at)) {
      const DWORD err = ::GetLastError();
      // The end of the file can show up as this error or as a successful read of zero bytes; both
      // give the caller's `short_read` text. Bytes read before that point remain in `out`.
      if (err == ERROR_HANDLE_EOF) return std::unexpected(short_read);
      return std::unexpected(system_error_text(err));
    }
    if (n == 0) return std::unexpected(short_read);
    done += n;
  }
  return {};
}

std::expected<void, std::string> write_all(int fd, std::span<const unsigned char> data) {
  const HANDLE h = descriptor_handle(fd);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(errno_text(EBADF));
  // Writes from the descriptor's current position and moves it on; the handle is only borrowed and
  // stays open.
  return write_handle(h, data, std::nullopt);
}

std::expected<void, std::string> write_then_rename(const std::filesystem::path& temp,
                                                   const std::filesystem::path& target,
                                                   std::string_view content, int rename_attempts) {
  // The target is untouched until the move, so a failed write costs only the temporary file.
  if (auto w = write_synced(temp, content); !w) {
    remove_quietly(temp);
    return w;
  }
  const auto from = long_path(temp), to = long_path(target);
  DWORD err = ERROR_SUCCESS;
  // `rename_attempts` counts all tries: 3 means up to three moves with two 2 ms waits between
  // them, and 1 or less still means one move.
  for (int attempt = 1;; ++attempt) {
    if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return {};
    err = ::GetLastError();
    // Another process holding the target open (a reader, a virus scanner) denies the replace for a
    // moment; retry only that.
    if ((err != ERROR_ACCESS_DENIED && err != ERROR_SHARING_VIOLATION) || attempt >= rename_attempts) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // `err` was saved earlier because this deletion can overwrite the thread's last error.
  remove_quietly(temp);
  return std::unexpected(system_error_text(err));
}

std::optional<FileIdentity> regular_file_identity(const std::filesystem::path& path) {
  const auto i = information(path);
  if (!i || !i->regular) return std::nullopt;
  // Volume serial number and file index tell which file it is, whatever its name; size and the two
  // times tell whether it has changed.
  return FileIdentity{i->file.dwVolumeSerialNumber,
                      (std::uint64_t{i->file.nFileIndexHigh} << 32) | i->file.nFileIndexLow, size_of(i->file),
                      unix_ns(static_cast<std::int64_t>(file_time_units(i->file.ftLastWriteTime))),
                      unix_ns(i->basic.ChangeTime.QuadPart)};
}

std::expected<void, std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t limit,
                                                   const std::function<void(std::span<const unsigned char>)>& piece) {
  Handle file = open_file(path, GENERIC_READ, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN);
  if (!file.valid()) {
    // Saved before is_folder, whose own system call can replace it.
    const DWORD err = ::GetLastError();
    // A folder cannot be opened as a file at all; say of it what is said of the rest.
    if (err == ERROR_ACCESS_DENIED && is_folder(path)) return std::unexpected(std::string("Not a regular file."));
    return std::unexpected(system_error_text(err));
  }
  BY_HANDLE_FILE_INFORMATION info{};
  // Checked on the open handle rather than the path, so the answer concerns the very file read
  // below.
  if (::GetFileType(file.get()) != FILE_TYPE_DISK || !::GetFileInformationByHandle(file.get(), &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return std::unexpected(std::string("Not a regular file."));
  }
  std::uint64_t total = 0;
  unsigned char buf[65536];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(file.get(), buf, sizeof buf, &n, nullptr)) return std::unexpected(last_error_text());
    if (n == 0) break;
    // Counted before delivery, so `piece` never gets bytes beyond the limit, though earlier pieces
    // have already gone out. With a limit of 100,000, the first 65,536 bytes are delivered and a
    // second full read, making 131,072, fails. A file of exactly the limit passes.
    total += n;
    if (total > limit) return std::unexpected(std::string("The file is larger than expected."));
    piece({buf, n});
  }
  return {};
}

std::expected<void, std::string> copy_file_no_replace(const std::filesystem::path& source,
                                                      const std::filesystem::path& target, std::uint64_t limit) {
  const auto temp = temp_path_for(target);
  Handle out = open_file(temp, GENERIC_WRITE, CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT);
  if (!out.valid()) return std::unexpected(last_error_text());
  std::expected<void, std::string> written;
  auto read = read_regular_file(source, limit, [&](std::span<const unsigned char> piece) {
    if (written) written = write_handle(out.get(), piece, std::nullopt);
  });
  if (!out.close() && written) written = std::unexpected(last_error_text());
  if (!read) written = std::unexpected(read.error());
  if (written) written = publish(temp, target);
  remove_quietly(temp);
  return written;
}

std::expected<void, std::string> write_file_no_replace(const std::filesystem::path& target, std::string_view content) {
  const auto temp = temp_path_for(target);
  // The target is not looked at beforehand; publish alone finds out whether its name is taken, and
  // the temporary file is removed either way.
  auto written = write_synced(temp, content);
  if (written) written = publish(temp, target);
  remove_quietly(temp);
  return written;
}

std::expected<void, std::string> overwrite_at(const std::filesystem::path& path, std::uint64_t offset,
                                              std::span<const unsigned char> data) {
  // OPEN_EXISTING neither creates nor truncates: bytes outside the written range keep their
  // values, and a failure part way leaves the range partly changed.
  Handle file = open_file(path, GENERIC_WRITE, OPEN_EXISTING);
  if (!file.valid()) return std::unexpected(last_error_text());
  if (auto w = write_handle(file.get(), data, offset); !w) return w;
  if (!::FlushFileBuffers(file.get())) return std::unexpected(last_error_text());
  if (!file.close()) return std::unexpected(last_error_text());
  return {};
}

std::expected<void, std::string> create_folders(const std::filesystem::path& path) {
  if (is_folder(path)) return {};
  // Made absolute so that parent_path() climbs real folders, with no ".." or bare relative name in
  // the way.
  const std::filesystem::path full = full_path(path);
  if (::CreateDirectoryW(long_path(full).c_str(), nullptr)) return {};
  DWORD err = ::GetLastError();
  // Parents are made only when missing: for C:\a\b\c with just C:\a present, c fails, the
  // recursion makes b, then c is tried again. has_relative_path() is false for a bare root, whose
  // parent is itself, and so ends the recursion.
  if (err == ERROR_PATH_NOT_FOUND && full.has_relative_path()) {
    if (auto parent = create_folders(full.parent_path()); !parent) return parent;
    if (::CreateDirectoryW(long_path(full).c_str(), nullptr)) return {};
    err = ::GetLastError();
  }
  // Another thread or process may have made it meanwhile.
  if (err == ERROR_ALREADY_EXISTS && is_folder(full)) return {};
  // Reached also when a plain file holds the name, since ERROR_ALREADY_EXISTS does not tell files
  // from folders.
  return std::unexpected(system_error_text(err));
}

std::optional<FileStamp> file_stamp(const std::filesystem::path& path) {
  // `regular` is not tested here, so a folder gets a stamp too, unlike in regular_file_identity.
  const auto i = information(path);
  if (!i) return std::nullopt;
  return FileStamp{size_of(i->file), unix_ns(static_cast<std::int64_t>(file_time_units(i->file.ftLastWriteTime)))};
}

std::optional<std::uint64_t> modified_ms_since_epoch(const std::filesystem::path& path) {
  const auto i = information(path);
  if (!i) return std::nullopt;
  return unix_ms_from_file_time(file_time_units(i->file.ftLastWriteTime));
}

}  // namespace lumo::platform
