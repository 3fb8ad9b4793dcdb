#include "app/instance.hpp"

#include <chrono>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "builder/pack.hpp"
#include "core/data_folder.hpp"
#include "game/game_folder.hpp"
#include "game/prepare.hpp"
#include "platform/files.hpp"
#include "platform/debug.hpp"
#include "platform/folder_lock.hpp"
#include "platform/folders.hpp"

namespace lumo::app {

namespace {

constexpr const char* kLockFile = "launcher.lock";
// A launcher that has just taken the folder leaves its note once its bridge listens, well within this.
constexpr auto kNoteWait = std::chrono::seconds(3);
constexpr auto kNotePoll = std::chrono::milliseconds(50);

// Held until the process ends; the system lets go of it however the process ends.
std::optional<platform::FolderLock>& held_lock() {
  static std::optional<platform::FolderLock> lock;
  return lock;
}

std::filesystem::path lock_file() { return core::data_folder() / kLockFile; }

// What killed writers left, cleared by the one process that now holds the folder, so nobody else
// is writing any of it: every temporary file in the tree, the prompt pack's pending file, a builder
// pack's download attempts, and a preparation's staging folder.
void sweep_leftovers() {
  const auto data = core::data_folder();
  // Builds and packs hold the builder's own trees, where the launcher writes nothing but a marker
  // at the top; the staging folder is dealt with whole.
  platform::remove_temp_files_below(data, [&](const std::filesystem::path& folder) {
    const auto parent = folder.parent_path();
    return parent == data / "builds" || parent == data / "builder-packs" || game::is_staging_folder(folder);
  });
  std::error_code ignored;
  std::filesystem::remove(core::profile_folder().prompt_pack_pending(), ignored);
  builder::remove_pack_attempts(data / "builder-packs");
  const auto staging = game::recover_staging();
  if (staging == game::StagingOutcome::published) {
    platform::debug_log("instance: published the complete copy a stopped preparation left");
  }
}

}  // namespace

std::expected<Claim, std::string> claim_data_folder() {
  if (held_lock()) return Claim::held;
  auto taken = platform::FolderLock::try_take(lock_file());
  if (!taken) {
    return std::unexpected("Cannot lock the data folder " + platform::display_text(core::data_folder()) + ": " +
                           taken.error());
  }
  if (!*taken) return Claim::taken_elsewhere;
  held_lock() = std::move(*taken);
  sweep_leftovers();
  return Claim::held;
}

void publish_handover(int port, const std::string& secret) {
  if (!held_lock()) return;
  const std::string note = nlohmann::json{{"port", port}, {"secret", secret}}.dump();
  if (auto written = held_lock()->publish(note); !written) {
    platform::debug_log("instance: could not leave the handover note: " + written.error());
  }
}

std::expected<platform::Handover, std::string> hand_over_to_holder() {
  const auto until = std::chrono::steady_clock::now() + kNoteWait;
  for (;;) {
    auto note = platform::FolderLock::read_note(lock_file());
    if (!note) return std::unexpected("could not read the lock file: " + note.error());
    auto parsed = nlohmann::json::parse(*note, nullptr, false);
    const bool readable = parsed.is_object() && parsed.contains("port") && parsed["port"].is_number_integer() &&
                          parsed.contains("secret") && parsed["secret"].is_string();
    if (readable) {
      return platform::request_handover(parsed["port"].get<int>(), parsed["secret"].get<std::string>());
    }
    // A command-line job leaves no note; a launcher still starting leaves one soon.
    if (std::chrono::steady_clock::now() >= until) return std::unexpected(std::string("the holder serves no page"));
    std::this_thread::sleep_for(kNotePoll);
  }
}

}  // namespace lumo::app
