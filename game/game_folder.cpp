#include "game/game_folder.hpp"

#include "core/data_folder.hpp"
#include "platform/files.hpp"
#include "platform/text.hpp"

namespace lumo::game {

namespace {

// The release choice and the ready marker are read on every state query.
platform::SmallFileMemo& small_files() {
  static platform::SmallFileMemo memo;
  return memo;
}

}  // namespace

std::filesystem::path games_folder() { return core::data_folder() / "game"; }

std::filesystem::path active_release_file() { return games_folder() / "active-release"; }

bool is_staging_folder(const std::filesystem::path& folder) {
  return folder.parent_path() == games_folder() && folder.extension() == GameFolder::kStagingSuffix;
}

const ReleaseRecord& active_release() {
  auto all = releases();
  if (auto text = small_files().read(active_release_file())) {
    const auto id = platform::trim(*text);
    for (const auto& r : all) {
      if (r.disc_id == id) return r;
    }
  }
  return all.front();
}

GameFolder game_folder() { return game_folder(active_release()); }

GameFolder game_folder(const ReleaseRecord& release) { return GameFolder(games_folder() / release.disc_id); }

bool game_ready() { return game_ready(active_release()); }

bool game_ready(const ReleaseRecord& release) {
  const auto folder = game_folder(release);
  std::error_code ec;
  if (!std::filesystem::exists(folder.main_dol(), ec) || ec) return false;
  auto marker = small_files().read(folder.ready_marker());
  return marker && platform::trim(*marker) == release.main_dol_sha256;
}

}  // namespace lumo::game
