#include "platform/debug.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>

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
}

}  // namespace lumo::platform
