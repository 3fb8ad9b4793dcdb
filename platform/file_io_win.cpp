#include "platform/file_io.hpp"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <vector>

#include "platform/files.hpp"

namespace lumo::platform {

namespace {

std::string last_error() { return system_error_text(::GetLastError()); }

// Hands a handle to the C runtime, which closes it with the descriptor.
int descriptor_of(HANDLE h, int flags) {
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), flags | _O_BINARY | _O_NOINHERIT);
  if (fd < 0) ::CloseHandle(h);
  return fd;
}

// What sits at `path` in the last place, without following a link there.
bool is_link(HANDLE h) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  return ::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) &&
         (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
         (tag.ReparseTag == IO_REPARSE_TAG_SYMLINK || tag.ReparseTag == IO_REPARSE_TAG_MOUNT_POINT);
}

}  // namespace

std::expected<void, std::string> FileDescriptor::close() {
  if (fd_ < 0) return {};
  if (::_close(std::exchange(fd_, -1)) != 0) return std::unexpected(errno_text(errno));
  return {};
}

std::expected<OpenedFile, OpenFailure> open_for_reading(const std::filesystem::path& path, Links links) {
  // Others may go on reading, writing, renaming or deleting the file, as they may on Linux; folders
  // open too, so that they can be told apart.
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (links == Links::Refuse ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
  HANDLE h = ::CreateFileW(long_path(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD err = ::GetLastError();
    const bool missing = err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND;
    return std::unexpected(OpenFailure{missing ? OpenFailure::Kind::Missing : OpenFailure::Kind::Other,
                                       system_error_text(err)});
  }
  if (links == Links::Refuse && is_link(h)) {
    ::CloseHandle(h);
    return std::unexpected(OpenFailure{OpenFailure::Kind::Link, "The file is a symbolic link."});
  }
  OpenedFile opened;
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileType(h) != FILE_TYPE_DISK) {
    opened.type = FileType::Other;  // a pipe or a console
  } else if (!::GetFileInformationByHandle(h, &info)) {
    const std::string error = last_error();
    ::CloseHandle(h);
    return std::unexpected(OpenFailure{OpenFailure::Kind::Other, error});
  } else {
    opened.type = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileType::Folder : FileType::Regular;
    opened.size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  }
  opened.fd = FileDescriptor(descriptor_of(h, _O_RDONLY));
  if (opened.fd.get() < 0) return std::unexpected(OpenFailure{OpenFailure::Kind::Other, errno_text(errno)});
  return opened;
}

std::expected<FileDescriptor, std::string> create_new_file(const std::filesystem::path& path, bool) {
  // CREATE_NEW fails on any name that exists, a link included.
  HANDLE h = ::CreateFileW(long_path(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(last_error());
  FileDescriptor fd(descriptor_of(h, _O_WRONLY));
  if (fd.get() < 0) return std::unexpected(errno_text(errno));
  return fd;
}

// Windows reads ahead on its own for a file read in order, and has no hint to begin writing early;
// the flush at the end does all of that.
void advise_sequential(int) {}
void start_writeback(int) {}

// No copy between two open files inside the system: every byte goes the ordinary way.
std::uint64_t copy_in_system(int, std::uint64_t, int, std::uint64_t, const std::function<void(std::uint64_t)>&) {
  return 0;
}

std::expected<void, std::string> flush_file_system(const std::filesystem::path& folder) {
  // Flushing a whole volume needs an administrator, so every file below the folder is flushed instead.
  std::error_code ec;
  std::filesystem::recursive_directory_iterator it(folder, ec), end;
  if (ec) return std::unexpected(error_text(ec));
  for (; it != end; it.increment(ec)) {
    if (ec) return std::unexpected(error_text(ec));
    if (!it->is_regular_file(ec)) continue;
    HANDLE h = ::CreateFileW(long_path(it->path()).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::unexpected(last_error());
    const bool flushed = ::FlushFileBuffers(h);
    const std::string error = flushed ? std::string() : last_error();
    ::CloseHandle(h);
    if (!flushed) return std::unexpected(error);
  }
  if (ec) return std::unexpected(error_text(ec));
  return {};
}

std::expected<void, std::string> check_writable(const std::filesystem::path& folder) {
  // Access rights on Windows are only known by trying: a file that is gone again once closed.
  const auto probe = temp_path_for(folder / "write-check");
  HANDLE h = ::CreateFileW(long_path(probe).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(last_error());
  ::CloseHandle(h);
  return {};
}

bool is_terminal(std::FILE* stream) { return ::_isatty(::_fileno(stream)) != 0; }

}  // namespace lumo::platform
