#pragma once
// The running game: starting it, relaying its output, noticing its save states and its end.
#include <expected>
#include <filesystem>
#include <string>

#include "core/launcher_state.hpp"
#include "core/settings.hpp"
#include "platform/subprocess.hpp"

namespace lumo::launch {

// The executable a launch starts: `runtime_override`, which for a build in `builds` must still be
// current for the prepared disc.
std::expected<std::filesystem::path, std::string> resolve_game_executable(const core::Settings& settings);

// Empties the log, starts the game with piped output, hands each stream to a reader and its
// batching emitter, stores the process in the game slot and starts the exit watcher.
std::expected<void, std::string> start_game(core::LauncherState& state, const platform::SpawnOptions& command);

// Ends the game's whole process group; the exit watcher then reports the end. False when no game
// is in the slot.
// Reports the end of a game that ended before its watcher saw it ("game-exit" with its own code) and
// empties the slot; nothing while it runs.
void report_ended_game(core::LauncherState& state);

bool stop_game(core::LauncherState& state);

}  // namespace lumo::launch
