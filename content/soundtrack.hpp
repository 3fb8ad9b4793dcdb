#pragma once
// The game's music and ambience: found in the sound archive, named from their file names, placed
// by the sound scripts that refer to them, decoded from the game's two ADPCM codecs and written as
// WAV files.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "content/sound_files.hpp"
#include "game/game_folder.hpp"

namespace lumo::core {
struct LauncherState;
}

namespace lumo::content {

inline constexpr const char* kSoundtrackNotReady = "Prepare your game first. The soundtrack is read from your disc files.";
inline constexpr const char* kTrackNotReady = "Prepare your game first.";
inline constexpr const char* kNoSuchTrack = "No such track.";

struct Track {
  std::uint32_t id = 0;
  std::string category;
  std::string name;
  std::string role;
  std::string place;
  std::string file;
  std::uint32_t first_episode = kNoEpisode;
  double seconds = 0;
  std::uint32_t channels = 0;
  std::uint32_t rate = 0;
};

nlohmann::ordered_json to_json(const Track& t);

// files/sound.rcf when it exists, else files/default.rcf.
std::filesystem::path sound_archive(const game::GameFolder& game);

// The tracks of the game folder's sound archive in display order, names made unique.
std::expected<std::vector<Track>, std::string> list_soundtrack(const game::GameFolder& game);

// The WAV bytes of the member at position `id`.
std::expected<std::vector<unsigned char>, std::string> track_wav(const game::GameFolder& game, std::uint32_t id);

// The file name a track is exported under: its file's base with the characters no file system
// takes replaced by "_", then ".wav".
std::string export_base_name(std::string_view file);

// Asks for a folder and writes the chosen tracks under "Glass Harbor Soundtrack/<Music|Ambience>",
// with "export-progress" events; the number written, or none when the user cancelled.
std::expected<std::optional<std::uint64_t>, std::string> export_tracks(core::LauncherState& state,
                                                                       const game::GameFolder& game,
                                                                       const std::vector<std::uint32_t>& ids);

}  // namespace lumo::content
