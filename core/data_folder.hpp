#pragma once
#include <filesystem>

namespace lumo::core {

// Where the launcher keeps everything, first of: the folder given with --data-dir; `user` beside the
// executable when a file `portable.txt` sits there (portable mode); the bundle's folder in the user's
// application data (XDG_DATA_HOME, or ~/.local/share; the roaming application data on Windows); ".".
// Created (with parents) once per location; a creation error is ignored here and the creation tried
// again on the next call.
std::filesystem::path data_folder();
// The same folder without creating it, for help texts.
std::filesystem::path data_folder_location();

// The folder named on the command line (--data-dir), taken as absolute; set once at start-up,
// before any thread asks for the data folder.
void set_data_folder_override(const std::filesystem::path& folder);

// The file whose presence beside the executable turns on portable mode, and the folder it selects.
inline constexpr const char* kPortableMarker = "portable.txt";
inline constexpr const char* kPortableFolder = "user";

// The native game's working folder and console storage root, and the files the launcher writes
// there for it.
class ProfileFolder {
 public:
  explicit ProfileFolder(std::filesystem::path root) : root_(std::move(root)) {}

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path config() const { return root_ / "config.toml"; }
  // The console's settings file in its NAND storage.
  std::filesystem::path sysconf() const { return root_ / "nand" / "shared2" / "sys" / "SYSCONF"; }
  // Which way the renderer waits for the GPU; the running game rereads it.
  std::filesystem::path render_wait() const { return root_ / "render-wait.txt"; }
  // Player 1's layout.
  std::filesystem::path input_map() const { return root_ / "input-map.txt"; }
  // One layout per controller slot, and the prompt mode.
  std::filesystem::path input_maps() const { return root_ / "input-maps"; }
  std::filesystem::path prompt_mode() const { return input_maps() / "prompt-mode.txt"; }
  // The button-prompt pack, and the name it is written under before it replaces the pack.
  std::filesystem::path prompt_pack() const { return root_ / "button-prompts.bin"; }
  std::filesystem::path prompt_pack_pending() const { return root_ / "button-prompts.pending"; }
  std::filesystem::path save_states() const { return root_ / "savestates"; }

 private:
  std::filesystem::path root_;
};

// `profile` in the data folder; not created here (its writers create it).
ProfileFolder profile_folder();
std::filesystem::path settings_file();

}  // namespace lumo::core
