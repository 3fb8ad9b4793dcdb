#pragma once
#include <filesystem>

namespace lumo::core {

// Resolved from XDG_DATA_HOME or HOME and created (with parents) once per location; a creation error
// is ignored here and the creation tried again on the next call.
std::filesystem::path data_folder();
std::filesystem::path profile_folder();
std::filesystem::path save_state_folder();
std::filesystem::path settings_file();

}  // namespace lumo::core
