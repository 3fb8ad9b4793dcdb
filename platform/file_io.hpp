#pragma once
// Open files by descriptor, for readers that keep a file open and read it at offsets. The
// descriptor is an `int` on every platform (a C runtime descriptor on Windows), so readers share one
// type with read_exact_at and write_all of platform/files.hpp.
#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>

namespace lumo::platform {

// A descriptor that closes itself.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& o) noexcept : fd_(o.release()) {}
  FileDescriptor& operator=(FileDescriptor&& o) noexcept {
    if (this != &o) {
      (void)close();
      fd_ = o.release();
    }
    return *this;
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() { (void)close(); }

  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  // Closes now; the error is the system's text (a delayed write error can surface here).
  std::expected<void, std::string> close();

 private:
  int fd_ = -1;
};

enum class FileType { Regular, Folder, Device, Other };

// What an open file is, and its size (a disc drive's size is the medium's).
struct OpenedFile {
  FileDescriptor fd;
  FileType type = FileType::Other;
  std::uint64_t size = 0;
};

struct OpenFailure {
  enum class Kind { Missing, Link, Other };
  Kind kind = Kind::Other;
  std::string text;  // the system's text
};

enum class Links { Follow, Refuse };

// Opens a file for reading. A FIFO without a writer cannot hold the open. With Links::Refuse a
// symbolic link in the last place fails as Kind::Link instead of being followed.
std::expected<OpenedFile, OpenFailure> open_for_reading(const std::filesystem::path& path, Links links = Links::Follow);

// Creates a file that must not exist yet, not even as a link: a second file of the same name never
// replaces the first one's bytes. `executable` marks it runnable where the system keeps such a mark.
std::expected<FileDescriptor, std::string> create_new_file(const std::filesystem::path& path, bool executable = false);

// The file will be read from start to end: the system may read ahead further.
void advise_sequential(int fd);

// Starts writing what was just written to the disk without waiting for it. Only a hint: the flush
// before a file is trusted still reports errors.
void start_writeback(int fd);

// Copies up to `size` bytes at `offset` of `from` to the current position of `to` inside the system,
// without passing them through this process. Gives the bytes copied; 0 when the system cannot do it
// for these files (another file system, no such facility), and then the caller copies the ordinary way.
std::uint64_t copy_in_system(int from, std::uint64_t offset, int to, std::uint64_t size,
                             const std::function<void(std::uint64_t)>& copied);

// Everything written to the file system holding `folder` reaches the disk.
std::expected<void, std::string> flush_file_system(const std::filesystem::path& folder);

// Whether this process may create files in `folder`; the error is the system's text.
std::expected<void, std::string> check_writable(const std::filesystem::path& folder);

// Whether the stream is an interactive terminal (a progress bar may redraw in place).
bool is_terminal(std::FILE* stream);

}  // namespace lumo::platform
