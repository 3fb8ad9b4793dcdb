/*
 * Answers questions about the process and its user from the environment, /proc and the C++
 * library; names are plain bytes here, so paths and text convert unchanged except in display_text,
 * which goes through utf8_lossy.
 */
#include "platform/folders.hpp"

#include "platform/text.hpp"

#include <unistd.h>

#include <cstdlib>
#include <system_error>
#include <thread>

namespace lumo::platform {

// Copies the value, since a later change to the environment may invalidate getenv's pointer. A
// variable set to nothing gives an empty string, not nullopt.
std::optional<std::string> env_var(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

std::optional<std::filesystem::path> user_data_root() {
  // An empty or relative XDG_DATA_HOME is invalid by the XDG rules and is ignored.
  if (auto xdg = env_var("XDG_DATA_HOME"); xdg && !xdg->empty() && xdg->front() == '/') {
    return std::filesystem::path(*xdg);
  }
  // With HOME=/home/u this gives /home/u/.local/share; the directory is neither created nor
  // checked for here.
  if (auto home = env_var("HOME"); home && !home->empty()) {
    return std::filesystem::path(*home) / ".local" / "share";
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> executable_path() {
  // The running program does not move; asked on every state query, it is read once.
  static const std::optional<std::filesystem::path> path = []() -> std::optional<std::filesystem::path> {
    // With an error_code the read reports failure instead of throwing; a failure is kept in the
    // static too and is not retried.
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return p;
  }();
  return path;
}

std::string display_text(const std::filesystem::path& p) {
  const std::string& raw = p.native();
  return utf8_lossy({reinterpret_cast<const unsigned char*>(raw.data()), raw.size()});
}

std::string path_text(const std::filesystem::path& p) { return p.native(); }

std::filesystem::path path_from_utf8(std::string_view text) { return std::filesystem::path(std::string(text)); }

unsigned long process_id() { return static_cast<unsigned long>(::getpid()); }

std::vector<std::string> utf8_arguments(int argc, char** argv) { return {argv, argv + argc}; }

unsigned logical_processor_count() { return std::thread::hardware_concurrency(); }

}  // namespace lumo::platform
