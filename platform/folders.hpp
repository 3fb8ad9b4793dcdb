#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::platform {

// The per-user application-data root: on Windows the roaming application-data known folder; on
// Linux $XDG_DATA_HOME, else ~/.local/share. Empty when it cannot be determined.
std::optional<std::filesystem::path> user_data_root();

#ifdef _WIN32
// Tests only: the root user_data_root() gives instead of the known folder, until reset with nullopt.
// Windows has no per-process way to move a known folder (Linux tests set XDG_DATA_HOME); nothing
// in the launcher calls this.
void set_user_data_root_for_tests(std::optional<std::filesystem::path> root);
#endif

// Absolute path of the running executable, if the system can tell.
std::optional<std::filesystem::path> executable_path();

// The one place a path becomes text for the user or the page.
std::string display_text(const std::filesystem::path& p);

// The path as narrow text for a library or a child process that takes names as bytes: the file
// system's own bytes on Linux, UTF-8 on Windows (where such libraries read UTF-8). Unlike
// display_text it never changes a name on Linux.
std::string path_text(const std::filesystem::path& p);

// A path that arrives as UTF-8 text (from the page or a JSON file), in the system's form of names.
std::filesystem::path path_from_utf8(std::string_view text);

unsigned long process_id();

// The program's arguments as UTF-8, its own name first: `argv` itself on Linux; on Windows the
// system's UTF-16 command line, since main's narrow `argv` has already lost what the ANSI code page
// cannot hold (a disc image named "Pogö ✓.iso").
std::vector<std::string> utf8_arguments(int argc, char** argv);

// Value of an environment variable; empty optional when unset. Names and values are UTF-8.
std::optional<std::string> env_var(const char* name);

// How many logical processors the system offers; 0 when it cannot tell.
unsigned logical_processor_count();

}  // namespace lumo::platform
