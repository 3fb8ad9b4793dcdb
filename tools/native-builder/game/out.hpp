// Output lines of the stand-in game. Every line is flushed at once: the launcher relays lines as
// they arrive, and a test waits for them.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace standin {

inline void say(std::string_view text) {
  std::string line = "[stand-in] ";
  line.append(text);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

// Faults in what the game was handed go to standard error, so the log shows them as "err".
inline void complain(std::string_view text) {
  std::string line = "[stand-in] ";
  line.append(text);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// Reads a whole file of at most `limit` bytes; an empty `error` means it was read.
struct FileText {
  std::string bytes;
  std::string error;
};
FileText read_small_file(const std::string& path, std::size_t limit);

// Writes beside the target and renames over it, so the launcher never lists half a file.
std::string write_file_atomically(const std::string& path, const void* data, std::size_t size);

}  // namespace standin
