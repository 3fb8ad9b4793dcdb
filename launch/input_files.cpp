/*
 * Writes the controller layouts and prompt files the game reads from the profile folder. The
 * settings are normalized once and all layouts come from that copy. Folders and the prompt mode
 * come first, then old controller files are replaced, then player 1's layout and the prompt pack
 * follow. The first failure ends the run and leaves what was already written in place.
 */
#include "launch/input_files.hpp"

#include "controls/input_map.hpp"
#include "core/data_folder.hpp"
#include "platform/files.hpp"

namespace lumo::launch {

namespace {

// Matches controller-0.txt but not input-map.txt, so the cleanup leaves that file alone.
bool is_controller_file(const std::string& name) {
  return name.starts_with("controller-") && name.ends_with(".txt");
}

// Listing or deleting failures are ignored: a file left behind is rewritten or harmless, and
// must not keep the current layouts from being written.
void remove_controller_files(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec), end;
  // Collected first and deleted afterwards, so the folder does not change while it is being
  // listed.
  std::vector<std::filesystem::path> stale;
  for (; !ec && it != end; it.increment(ec)) {
    if (is_controller_file(it->path().filename().string())) stale.push_back(it->path());
  }
  for (const auto& file : stale) std::filesystem::remove(file, ec);
}

std::expected<void, std::string> write_mapping(const std::filesystem::path& file, const controls::Controls& layout) {
  if (auto w = platform::write_file_atomic(file, controls::render_input_map(layout)); !w) {
    return std::unexpected(kMappingWriteFailure + w.error());
  }
  return {};
}

}  // namespace

std::expected<std::filesystem::path, std::string> write_input_files(core::LauncherState& state,
                                                                    const core::Settings& settings) {
  const auto profile = core::profile_folder();
  if (auto made = platform::create_folders(profile.root()); !made) return std::unexpected(made.error());
  const controls::ControlSetup setup = controls::normalize_setup(settings.controls);
  const auto maps = profile.input_maps();
  if (auto made = platform::create_folders(maps); !made) return std::unexpected(made.error());
  auto& live = state.settings.live_files();
  // Done before the cleanup, so a failure here leaves the existing controller files untouched.
  if (auto r = live.prompt_mode(settings); !r) return std::unexpected(r.error());

  remove_controller_files(maps);
  for (const auto& [slot, layout] : setup.pads) {
    if (auto w = write_mapping(maps / ("controller-" + slot + ".txt"), layout); !w) return std::unexpected(w.error());
  }
  // Slot "0" is player 1, whose layout is written twice: to controller-0.txt above and to
  // input-map.txt here. Without that slot a default layout is used.
  auto player1 = setup.pads.find("0");
  // The conditional yields a temporary in both cases, and binding it to the reference keeps it
  // alive until the function returns.
  const controls::Controls& first = player1 != setup.pads.end() ? player1->second : controls::Controls{};
  const auto input_map = profile.input_map();
  if (auto w = write_mapping(input_map, first); !w) return std::unexpected(w.error());

  // A game that is not ready skips the prompt pack and still counts as success.
  if (live.game_ready()) {
    if (auto r = live.prompt_pack(first); !r) return std::unexpected(r.error());
  }
  return input_map;
}

}  // namespace lumo::launch
