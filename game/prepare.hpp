#pragma once
#include <expected>
#include <filesystem>
#include <string>

#include "core/launcher_state.hpp"

namespace lumo::game {

// Verifies the disc and extracts it into the game folder through the staging folder, with
// "prepare-progress" events. Refuses while a build runs or another preparation runs. Blocking work.
std::expected<void, std::string> prepare_game(core::LauncherState& state, const std::filesystem::path& iso);

// What a preparation that was killed left behind, cleared at start-up by the launcher holding the data
// folder: a staging folder holding a complete, checked copy becomes the game folder when no game is
// ready; any other staging folder is removed.
enum class StagingOutcome { none, removed, published };
StagingOutcome recover_staging();

// Deletes the game folder, unless a build runs or the game slot holds a process.
std::expected<void, std::string> reset_game_files(core::LauncherState& state);

}  // namespace lumo::game
