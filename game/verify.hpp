#pragma once
#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/launcher_state.hpp"

namespace lumo::game {

// One file of the game folder that is not as the disc image has it.
struct VerifyFinding {
  std::string path;     // relative to the game folder, "/" separated
  std::string problem;  // what is wrong, in a few words
};

struct VerifyReport {
  std::uint64_t files = 0;  // files of the disc that were checked, system files included
  std::uint64_t bytes = 0;  // their bytes
  std::vector<VerifyFinding> findings;
  std::string message;  // one sentence for the user
};

nlohmann::ordered_json to_json(const VerifyReport& report);

// What the launcher itself has changed in the game folder since preparing it (an area start patches
// the frontend and keeps a restore record beside it), so the check can tell that from damage.
struct LauncherChanges {
  std::vector<std::string> own_files;            // relative paths the launcher wrote: never findings
  std::map<std::string, std::string> explained;  // relative path -> why it differs, added to its finding
};

// Compares the prepared game folder with the disc image it was prepared from (the `iso_path`
// setting): every system file and every file of the disc by size and bytes, the files that should
// not be there, and the ready marker. Only reads; "verify-progress" events meanwhile. Blocking work.
std::expected<VerifyReport, std::string> verify_game_files(core::LauncherState& state,
                                                         const LauncherChanges& changes = {});

}  // namespace lumo::game
