#pragma once
#include <filesystem>

namespace lumo::core {

// Resolved anew on every call and created (with parents) if missing; creation errors are ignored.
std::filesystem::path data_folder();
std::filesystem::path profile_folder();
std::filesystem::path save_state_folder();
std::filesystem::path settings_file();

}  // namespace lumo::core
