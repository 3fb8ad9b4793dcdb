#pragma once
// The game's save states: listing them for the page and deleting them on request. The launcher
// never writes a state; the game does, into the save-state folder it is given.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "game/game_folder.hpp"

namespace lumo::content {

// The largest thumbnail sent to the page inline; a bigger one is dropped rather than sent.
inline constexpr std::uint64_t kMaxThumbnailBytes = 2'097'151;
// A state ID is a file stem of at most 64 characters.
inline constexpr std::size_t kMaxStateIdLength = 64;

inline constexpr const char* kUnknownState = "Unknown save state.";

// 1 to 64 ASCII letters, digits, hyphens and underscores: a stem that can name no other file.
bool valid_state_id(std::string_view id);

// The state's .kstate file for a launch to load, when the ID is valid and the file is there; a bad
// ID looks up no file at all.
std::optional<std::filesystem::path> existing_state_file(const std::filesystem::path& folder, std::string_view id);

struct SaveState {
  std::string id;
  std::uint64_t saved_ms = 0;
  std::string note;
  bool compatible = false;
  std::string thumbnail;  // a data URL, or empty
};

nlohmann::ordered_json to_json(const SaveState& s);

// The states in `folder`, newest first (equal times in listing order). Compatibility is judged
// against the game folder's ready marker. Never fails: what cannot be read makes the list shorter
// or an entry plainer.
std::vector<SaveState> list_states(const std::filesystem::path& folder, const game::GameFolder& game);

// Deletes the state's .kstate, .json and .bmp in that order; missing files are skipped.
std::expected<void, std::string> delete_state(const std::filesystem::path& folder, std::string_view id);

// The metadata members a state's .json may carry; anything unreadable reads as this default.
struct StateMetadata {
  std::uint32_t format = 0;
  std::uint64_t saved_ms = 0;
  std::string dol_sha256;
  std::string note;
};
StateMetadata parse_state_metadata(std::string_view text);

}  // namespace lumo::content
