#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lumo::platform {

// The per-user application-data root: on Windows the roaming application-data known folder; on
// Linux $XDG_DATA_HOME, else ~/.local/share. Empty when it cannot be determined.
std::optional<std::filesystem::path> user_data_root();

// Absolute path of the running executable, if the system can tell.
std::optional<std::filesystem::path> executable_path();

// The one place a path becomes text for the user or the page.
std::string display_text(const std::filesystem::path& p);

// A path that arrives as UTF-8 text (from the page or a JSON file), in the system's form of names.
std::filesystem::path path_from_utf8(std::string_view text);

unsigned long process_id();

// Value of an environment variable; empty optional when unset. Names and values are UTF-8.
std::optional<std::string> env_var(const char* name);

// How many logical processors the system offers; 0 when it cannot tell.
unsigned logical_processor_count();

}  // namespace lumo::platform
