/*
 * Reads a bounded file into memory and replaces a file in one step, reporting failed checks as
 * text that the caller can print.
 */
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "out.hpp"

namespace standin {

namespace fs = std::filesystem;

// A caller tells failure by a non-empty error, since an empty file gives empty bytes and no error.
// The error texts have no path, so the caller puts it in front.
FileText read_small_file(const std::string& path, std::size_t limit) {
  FileText result;
  std::error_code ec;
  const auto status = fs::status(path, ec);
  if (ec) {
    result.error = "cannot be read: " + ec.message();
    return result;
  }
  // A pipe or a device would hold the read forever; the launcher only writes regular files.
  if (!fs::is_regular_file(status)) {
    result.error = "is not a regular file";
    return result;
  }
  const auto size = fs::file_size(path, ec);
  if (ec) {
    result.error = "cannot be read: " + ec.message();
    return result;
  }
  // Tested before the buffer is sized, so an oversized file costs no memory; a file of exactly
  // limit bytes is accepted.
  if (size > limit) {
    result.error = "is " + std::to_string(size) + " bytes, more than the " + std::to_string(limit) + " read";
    return result;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    result.error = std::string("cannot be opened: ") + std::strerror(errno);
    return result;
  }
  result.bytes.resize(static_cast<std::size_t>(size));
  in.read(result.bytes.data(), static_cast<std::streamsize>(size));
  // The file may have shrunk since its size was taken; keep what was there.
  result.bytes.resize(static_cast<std::size_t>(in.gcount()));
  return result;
}

std::string write_file_atomically(const std::string& path, const void* data, std::size_t size) {
  const fs::path target(path);
  // The temporary file sits beside the target because a rename is only atomic within one file
  // system. For process 41, a/b.txt is first written as a/.b.txt.41.tmp.
  const fs::path temp = target.parent_path() / ("." + target.filename().string() + "." +
                                                 std::to_string(::getpid()) + ".tmp");
  {
    // The inner block closes the stream before the rename.
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return temp.string() + ": " + std::strerror(errno);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    // Flushing here brings out a late write error while the target is still untouched.
    out.flush();
    if (!out) {
      std::error_code ignored;
      fs::remove(temp, ignored);
      return temp.string() + ": write failed";
    }
  }
  std::error_code ec;
  fs::rename(temp, target, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    return path + ": " + ec.message();
  }
  return {};
}

}  // namespace standin
