#pragma once
#include <expected>
#include <filesystem>
#include <string>

namespace lumo::platform {

// Shows a folder in the desktop's file browser (xdg-open). Does not wait for the browser;
// the error is the system's text when the program cannot be started.
std::expected<void, std::string> open_in_file_browser(const std::filesystem::path& folder);

}  // namespace lumo::platform
