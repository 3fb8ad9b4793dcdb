#pragma once
#include "core/launcher_state.hpp"

namespace lumo::app {

// The StateView answered by get_state, members in their fixed order.
core::ordered_json state_view(core::LauncherState& state);

}  // namespace lumo::app
