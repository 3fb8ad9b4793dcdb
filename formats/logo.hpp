#pragma once
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace lumo::formats {

// The project wordmark built into the program: a 189 x 43 RGBA PNG.
std::span<const unsigned char> wordmark_png();

// Composes title, subtitle and wordmark from the game's resource archive into the PNG file `logo`,
// creating its folder.
std::expected<void, std::string> compose_launcher_logo(const std::filesystem::path& archive,
                                                       const std::filesystem::path& logo);

// Composes the logo only when it is missing and the archive is present.
std::expected<void, std::string> ensure_launcher_logo(const std::filesystem::path& archive,
                                                      const std::filesystem::path& logo);

}  // namespace lumo::formats
