// Splitting a child's output into lines, the same on every platform; only the read differs.
#include <cerrno>
#include <cstring>
#include <span>

#include "platform/subprocess.hpp"
#include "platform/text.hpp"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace lumo::platform {

namespace {

// Bytes read into `buf`; 0 at the end of the stream or on an error.
std::size_t read_some(int fd, std::span<unsigned char> buf) {
#ifdef _WIN32
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  DWORD got = 0;
  // The writer's end closing reads as ERROR_BROKEN_PIPE: that is the end, like any other failure.
  if (handle == INVALID_HANDLE_VALUE || !ReadFile(handle, buf.data(), static_cast<DWORD>(buf.size()), &got, nullptr)) {
    return 0;
  }
  return got;
#else
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    return n < 0 ? 0 : static_cast<std::size_t>(n);
  }
#endif
}

// A child that never ends a line must not make us hold its whole output.
constexpr std::size_t kMaxLine = 1 << 20;

}  // namespace

void read_line_batches(int fd, const std::function<void(std::vector<std::string>& lines)>& on_lines,
                       std::size_t chunk) {
  std::vector<unsigned char> buf(chunk);
  std::vector<unsigned char> pending;
  std::vector<std::string> lines;
  auto flush = [&](std::span<const unsigned char> bytes) {
    while (!bytes.empty() && bytes.back() == '\r') bytes = bytes.first(bytes.size() - 1);
    if (bytes.empty()) return;
    lines.push_back(utf8_lossy(bytes));
  };
  for (;;) {
    const std::size_t n = read_some(fd, buf);
    if (n == 0) break;
    std::span<const unsigned char> got(buf.data(), n);
    for (;;) {
      auto nl = static_cast<const unsigned char*>(std::memchr(got.data(), '\n', got.size()));
      if (!nl) {
        pending.insert(pending.end(), got.begin(), got.end());
        if (pending.size() >= kMaxLine) {
          flush(pending);
          pending.clear();
        }
        break;
      }
      const auto length = static_cast<std::size_t>(nl - got.data());
      if (pending.empty()) {
        flush(got.first(length));
      } else {
        pending.insert(pending.end(), got.begin(), got.begin() + static_cast<std::ptrdiff_t>(length));
        flush(pending);
        pending.clear();
      }
      got = got.subspan(length + 1);
    }
    if (!lines.empty()) {
      on_lines(lines);
      lines.clear();
    }
  }
  flush(pending);
  if (!lines.empty()) on_lines(lines);
  close_descriptor(fd);
}

void read_lines(int fd, const std::function<void(std::string line)>& on_line, std::size_t chunk) {
  read_line_batches(
      fd, [&](std::vector<std::string>& lines) {
        for (auto& l : lines) on_line(std::move(l));
      },
      chunk);
}

}  // namespace lumo::platform
