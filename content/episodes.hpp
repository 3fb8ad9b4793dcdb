#pragma once
// Episodes: starting a new game directly in one of the game's areas. The game has no such option,
// so just before a launch we point the level-start calls of its compiled front-end script at the
// chosen area (and, for a direct start, rewire the title flow into the level). The unpatched bytes
// wait in a restore record beside the archive, and every later launch puts them back first.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace lumo::content {

// The real frontend is a few hundred kilobytes; a member far larger is not it, and is never read whole.
inline constexpr std::uint64_t kMaxFrontendBytes = 8ull << 20;
// The script starts a level from exactly this many places; any other count is another script.
inline constexpr std::size_t kLevelStartCount = 5;
// The script's record names are short identifiers; a longer length field is not a name.
inline constexpr std::uint32_t kMaxRecordNameLength = 64;

inline constexpr std::array<std::string_view, 10> kAreas = {"L0", "L1", "L2", "L3", "L4",
                                                            "L5", "L6", "L7", "L8", "L9"};
inline constexpr std::string_view kFrontendMember = "fighttrees\\Frontend.bfig";
inline constexpr std::string_view kRestoreMagic = "LUMAREA1";
inline constexpr std::size_t kRestoreHeaderSize = 16;

inline constexpr const char* kFrontendNotFound = "The Lumo frontend was not found.";
inline constexpr const char* kUnexpectedFrontendSize = "Unexpected frontend size.";
inline constexpr const char* kInvalidRestoreRecord = "Invalid episode restore record.";
inline constexpr const char* kRestoreRecordMismatch = "Episode restore record does not match this disc.";
inline constexpr const char* kAreaNotPresent = "This area is not present on the disc.";
inline constexpr const char* kNeedsOriginalFrontend = "Episode selection requires the original PAL frontend script.";
inline constexpr const char* kUnknownArea = "Unknown Lumo area.";
inline constexpr const char* kUnexpectedLayout = "The Lumo frontend has an unexpected layout.";

// Lowercase hex SHA-256 of the supported release's unpatched frontend (a build-time setting).
std::string_view expected_frontend_sha256();

struct Episode {
  std::string id;
  std::uint32_t number = 0;
};
nlohmann::ordered_json to_json(const Episode& e);

// The areas whose level package the archive holds, in area order.
std::expected<std::vector<Episode>, std::string> list_chapters(const std::filesystem::path& archive);

// The restore record's path: the archive's with ".episodes" appended.
std::filesystem::path restore_record_path(const std::filesystem::path& archive);

// Puts the unpatched frontend back when a restore record is there, then deletes the record.
// `expected_sha256` is the digest the saved bytes must have (tests pass their own frontend's).
std::expected<void, std::string> restore_frontend(const std::filesystem::path& archive,
                                                  std::string_view expected_sha256 = expected_frontend_sha256());

// Patches the frontend in place so that the next launch starts in area `id`; `direct` also skips
// the title flow. A failure before the restore record is written leaves the archive untouched.
std::expected<void, std::string> prepare_area_start(const std::filesystem::path& archive, std::string_view id,
                                                    bool direct,
                                                    std::string_view expected_sha256 = expected_frontend_sha256());

// The patched copy of unpatched frontend bytes (an area of the table), or the layout message.
// Reads only `frontend`; no file is touched.
std::expected<std::vector<unsigned char>, std::string> patch_frontend(std::span<const unsigned char> frontend,
                                                                      std::string_view id, bool direct);

}  // namespace lumo::content
