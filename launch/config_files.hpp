#pragma once
// The two files the game reads once at start: config.toml and the console's SYSCONF.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "core/data_folder.hpp"
#include "core/settings.hpp"
#include "game/game_folder.hpp"
#include "game/release.hpp"

namespace lumo::launch {

// The text of config.toml for a settings record and release; floats always use a dot.
std::string game_config_text(const core::Settings& settings, const game::ReleaseRecord& release);

// Writes config.toml into the profile folder (created if missing) for the active release and
// returns its full path. Errors are the system's text alone.
std::expected<std::filesystem::path, std::string> write_game_config(const core::ProfileFolder& profile,
                                                                    const core::Settings& settings);

inline constexpr std::size_t kSysconfSize = 16384;
inline constexpr const char* kSysconfWriteFailed = "Could not write the system settings: ";

// The console language number for a two-letter code, and whether its archive is in the game folder.
struct Language {
  const char* archive;  // files/<archive>.rcf
  std::uint8_t number;
};
Language language_for(const std::string& code);

// The 16384-byte SYSCONF: the aspect flag and the console language number, already probed.
std::string system_settings_bytes(bool widescreen, std::uint8_t language);

// Writes nand/shared2/sys/SYSCONF below the profile folder. The language falls back to English
// when the game folder lacks that language's archive.
std::expected<void, std::string> write_system_settings(const core::ProfileFolder& profile,
                                                       const game::GameFolder& game,
                                                       const core::Settings& settings);

}  // namespace lumo::launch
