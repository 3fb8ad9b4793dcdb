#pragma once
#include <chrono>
#include <cstdint>
#include <expected>
#include <span>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace lumo::platform {

// The system's own text for an error, e.g. "No space left on device". On Windows a system-category
// code (a GetLastError value) gives the system's message for it.
std::string error_text(const std::error_code& ec);
std::string errno_text(int err);
#ifdef _WIN32
// The system's message for a Windows error code (a GetLastError value), without its line end.
std::string system_error_text(unsigned long code);
#endif

// The form of `path` the system's file calls accept at any length: on Windows the extended-length
// form of its absolute path ("\\?\C:\..." or "\\?\UNC\server\share\..."), which lifts the
// 260-character limit; elsewhere the path as it is. For the system's own calls only: the standard
// library of the mingw build misreads this form (a directory_iterator over it lists the current folder).
std::filesystem::path long_path(const std::filesystem::path& path);

// Replaces `target` whole: writes a temporary file in the same folder, flushes it to disk and
// renames it over the target, so a crash or a full disk never leaves a truncated file.
// The error is the system's text.
std::expected<void, std::string> write_file_atomic(const std::filesystem::path& target,
                                                   std::string_view content);

// A temporary name beside `target` that carries the launcher's mark and process id:
// ".<name>.lumo-tmp-<pid>-<n>".
std::filesystem::path temp_path_for(const std::filesystem::path& target);

// The process id in a temporary name made by temp_path_for; empty for any other name.
std::optional<unsigned long> temp_file_writer(const std::filesystem::path& name_only);

// Removes the temporary files in `folder` whose writing process is gone (a crash or a kill left
// them); gives how many went.
std::size_t remove_stale_temp_files(const std::filesystem::path& folder);

// Removes every temporary file anywhere below `folder`, whoever wrote it: for the one process that
// holds the folder, where nobody else writes. Folders for which `skip` says true are not entered.
std::size_t remove_temp_files_below(const std::filesystem::path& folder,
                                    const std::function<bool(const std::filesystem::path&)>& skip = {});

// The bytes this user may still write on the file system holding `folder`; empty when the system
// cannot tell.
std::optional<std::uint64_t> free_bytes(const std::filesystem::path& folder);

// Flushes a folder's own entries (names created, renamed or removed in it) to disk. Windows writes
// them through with the rename itself, so there it does nothing.
std::expected<void, std::string> sync_folder(const std::filesystem::path& folder);

// Writes `content` to exactly `temp`, flushed, then renames it over `target` and flushes the folder.
// The caller chooses the temporary name; it is removed on failure.
std::expected<void, std::string> write_then_rename(const std::filesystem::path& temp,
                                                   const std::filesystem::path& target,
                                                   std::string_view content, int rename_attempts = 1);

// Writes `content` to exactly `path` (created or truncated) and flushes it to disk; no rename.
// For callers that publish the file themselves and report the write and the rename apart.
std::expected<void, std::string> write_file_synced(const std::filesystem::path& path, std::string_view content);

// A whole regular file; anything else (a FIFO, a folder) is refused at once instead of blocking.
std::expected<std::string, std::string> read_file(const std::filesystem::path& path);

// Which file a path names and its size and times, from one metadata query; times in ns since 1970.
// On Windows the device is the volume serial number and the inode the file index.
struct FileIdentity {
  std::uint64_t device = 0, inode = 0, size = 0;
  std::int64_t modified_ns = 0, changed_ns = 0;
  bool operator==(const FileIdentity&) const = default;
};
// Empty for anything but a regular file, and for a path that names nothing.
std::optional<FileIdentity> regular_file_identity(const std::filesystem::path& path);

// Small files read on every state query that rarely change. A file is read again when its identity,
// size or times differ from the remembered read; one metadata query then replaces the open, reads and
// close. A file changed in the last two seconds is never remembered: its times may not yet tell a
// second change within the file system's clock step.
class SmallFileMemo {
 public:
  explicit SmallFileMemo(std::chrono::nanoseconds settle = std::chrono::seconds(2)) : settle_(settle) {}
  std::expected<std::string, std::string> read(const std::filesystem::path& path);

 private:
  struct Entry {
    FileIdentity identity;
    std::string text;
  };
  std::chrono::nanoseconds settle_;
  std::mutex mutex_;
  std::map<std::filesystem::path, Entry> entries_;
};

// Size and last modification of a file, from one metadata query.
struct FileStamp {
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  bool operator==(const FileStamp&) const = default;
};
std::optional<FileStamp> file_stamp(const std::filesystem::path& path);

// Milliseconds since 1970-01-01 UTC of a Windows file time (100-nanosecond units since 1601-01-01);
// a time at or before 1970 gives 0.
std::uint64_t unix_ms_from_file_time(std::uint64_t units_since_1601);

// The last write of a file in milliseconds since 1970-01-01 UTC, 0 for a time at or before 1970.
std::optional<std::uint64_t> modified_ms_since_epoch(const std::filesystem::path& path);

// Hands a regular file to `piece` in pieces, failing once more than `limit` bytes have come.
// Anything but a regular file is refused before a byte is read: a FIFO would block the reader.
std::expected<void, std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t limit,
                                                   const std::function<void(std::span<const unsigned char>)>& piece);

// Descriptors are C runtime ones on Windows too (_wopen of long_path with _O_BINARY | _O_NOINHERIT);
// these two work on the system handle beneath.
// Reads exactly out.size() bytes at `offset` of an open file; a file that ends first gives `short_read`.
std::expected<void, std::string> read_exact_at(int fd, std::uint64_t offset, std::span<unsigned char> out,
                                               const std::string& short_read);

// Writes all of `data` to an open file; the error is the system's text.
std::expected<void, std::string> write_all(int fd, std::span<const unsigned char> data);

// Copies a regular file of at most `limit` bytes through a temporary file beside `target` and moves
// it into place only while that name is free: an existing file is never replaced, and a failed copy
// leaves no partial file behind. The error is the system's text.
std::expected<void, std::string> copy_file_no_replace(const std::filesystem::path& source,
                                                      const std::filesystem::path& target, std::uint64_t limit);

// Writes `content` to a temporary file beside `target`, flushes it, and moves it into place only
// while that name is free, then flushes the folder: the file appears whole or not at all, and an
// existing one is never replaced ("File exists" on Linux). The error is the system's text.
std::expected<void, std::string> write_file_no_replace(const std::filesystem::path& target, std::string_view content);

// Overwrites `data.size()` bytes of an existing file at `offset` (no creation, no truncation) and
// flushes them to disk. The error is the system's text.
std::expected<void, std::string> overwrite_at(const std::filesystem::path& path, std::uint64_t offset,
                                              std::span<const unsigned char> data);

// Creates a folder and its parents; the error is the system's text.
std::expected<void, std::string> create_folders(const std::filesystem::path& path);

}  // namespace lumo::platform
