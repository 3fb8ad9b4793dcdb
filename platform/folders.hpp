#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace lumo::platform {

// The per-user application-data root: $XDG_DATA_HOME, else ~/.local/share.
// Empty when neither can be determined.
std::optional<std::filesystem::path> user_data_root();

// Absolute path of the running executable, if the system can tell.
std::optional<std::filesystem::path> executable_path();

// The one place a path becomes text for the user or the page.
std::string display_text(const std::filesystem::path& p);

unsigned long process_id();

// Value of an environment variable; empty optional when unset.
std::optional<std::string> env_var(const char* name);

}  // namespace lumo::platform
