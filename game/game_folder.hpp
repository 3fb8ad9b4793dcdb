#pragma once
#include <filesystem>

#include "game/release.hpp"

namespace lumo::game {

// The file in the game folder that holds the prepared main.dol's digest.
inline constexpr const char* kReadyMarker = ".pogo-launcher-ready";

// The release named by game/active-release; the first record when that is missing or unknown.
const ReleaseRecord& active_release();

// game/<active disc ID> in the data folder.
std::filesystem::path game_folder();
// The same for a release already looked up, so a caller asking several things reads it once.
std::filesystem::path game_folder(const ReleaseRecord& release);

// Ready when sys/main.dol exists and the ready marker, trimmed, equals the release's digest.
bool game_ready();
bool game_ready(const ReleaseRecord& release);

}  // namespace lumo::game
