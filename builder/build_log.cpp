/*
 * Stores a build line in the log before the event takes it by move.
 */
#include "builder/build_log.hpp"

#include "core/events.hpp"

namespace lumo::builder {

void log_build_line(core::LauncherState& state, std::string line) {
  core::append_log_line(state, line);
  core::emit_event(state, core::events::RuntimeBuildLog{{std::move(line)}});
}

}  // namespace lumo::builder
