#pragma once
#include <string>

#include "core/launcher_state.hpp"

namespace lumo::builder {

// A line of the launcher's own about a build (the pack phases, "Runtime ready: "): into the log
// buffer and to the page as a one-line "runtime-build-log" batch.
void log_build_line(core::LauncherState& state, std::string line);

}  // namespace lumo::builder
