#include "platform/debug.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#ifdef _WIN32
#include <windows.h>

#include "platform/text.hpp"
#endif

namespace lumo::platform {

bool debug_enabled() {
  static const bool on = std::getenv("LUMO_DEBUG") != nullptr;
  return on;
}

void debug_log(std::string_view line) {
  if (!debug_enabled()) return;
  static std::mutex m;
  std::lock_guard lock(m);
  std::fprintf(stderr, "[lumo] %.*s\n", static_cast<int>(line.size()), line.data());
  std::fflush(stderr);
#ifdef _WIN32
  // A windowed program has no console for stderr; a debugger or DebugView shows this instead.
  ::OutputDebugStringW(wide_from_utf8("[lumo] " + std::string(line) + "\n").c_str());
#endif
}

}  // namespace lumo::platform
