#pragma once
#include <string_view>

namespace lumo::platform {

// Developer diagnostics on stderr, only when LUMO_DEBUG is set. Never pass tokens or keys.
bool debug_enabled();
void debug_log(std::string_view line);

}  // namespace lumo::platform
