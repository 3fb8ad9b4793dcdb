#pragma once
#include <expected>
#include <filesystem>
#include <string>

#include "controls/model.hpp"
#include "core/launcher_state.hpp"

namespace lumo::launch {

// Prefix of every failure to write input-map.txt or a controller-<slot>.txt.
inline constexpr const char* kMappingWriteFailure = "Could not write the controller mapping: ";

// Regenerates every input file the game reads below the profile folder: the prompt-mode file,
// one controller-<slot>.txt per configured slot (stale ones removed first), input-map.txt for
// player 1 and, when the game is ready, the prompt pack. Gives the path of input-map.txt.
// Takes no lock: the caller passes the settings it holds or copied.
std::expected<std::filesystem::path, std::string> write_input_files(core::LauncherState& state,
                                                                    const core::Settings& settings);

}  // namespace lumo::launch
