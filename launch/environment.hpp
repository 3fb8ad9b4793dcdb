#pragma once
#include <filesystem>
#include <optional>

#include "core/settings.hpp"
#include "platform/subprocess.hpp"

namespace lumo::launch {

// The files and folders the game is pointed at through its environment.
struct GamePaths {
  std::filesystem::path profile;
  std::filesystem::path game_folder;
  std::filesystem::path render_wait_file;
  std::filesystem::path input_map_file;
  std::filesystem::path prompt_pack;
  std::optional<std::filesystem::path> load_state;
  std::optional<std::filesystem::path> program_cache;
};

using EnvironmentChanges = decltype(platform::SpawnOptions::environment);

// The KSTR_ variables in the order the game's runtime expects them applied over the launcher's own
// environment: a value sets, nullopt removes even an inherited one, and a variable left out stays as
// inherited. Creates the save-state folder on the way; failing to is no reason to stop a launch.
EnvironmentChanges apply_game_environment(const core::Settings& settings, const GamePaths& paths);

// KSTR_FPS_LIMIT's text: the shortest decimal that reads back as the value, for a limit from 10 to
// 1000; nothing for any other value.
std::optional<std::string> fps_limit_text(std::optional<double> custom_fps);

}  // namespace lumo::launch
