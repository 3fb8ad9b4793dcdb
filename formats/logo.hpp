#pragma once
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace lumo::formats {

// The project wordmark built into the program: a 189 x 43 RGBA PNG.
std::span<const unsigned char> wordmark_png();

// Composes title, subtitle and wordmark from F/files/default.rcf into F/.title-art/logo.png.
std::expected<void, std::string> compose_launcher_logo(const std::filesystem::path& folder);

// Composes the logo only when it is missing and the archive is present.
std::expected<void, std::string> ensure_launcher_logo(const std::filesystem::path& game_folder);

}  // namespace lumo::formats
