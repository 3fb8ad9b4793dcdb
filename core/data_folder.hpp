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
std::filesystem::path profile_folder();
std::filesystem::path save_state_folder();
std::filesystem::path settings_file();

}  // namespace lumo::core
