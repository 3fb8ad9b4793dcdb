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

const ReleaseRecord& active_release() {
  auto all = releases();
  if (auto text = small_files().read(core::data_folder() / "game" / "active-release")) {
    const auto id = platform::trim(*text);
    for (const auto& r : all) {
      if (r.disc_id == id) return r;
    }
  }
  return all.front();
}

std::filesystem::path game_folder() { return game_folder(active_release()); }

std::filesystem::path game_folder(const ReleaseRecord& release) { return core::data_folder() / "game" / release.disc_id; }

bool game_ready() { return game_ready(active_release()); }

bool game_ready(const ReleaseRecord& release) {
  const auto folder = game_folder(release);
  std::error_code ec;
  if (!std::filesystem::exists(folder / "sys" / "main.dol", ec) || ec) return false;
  auto marker = small_files().read(folder / kReadyMarker);
  return marker && platform::trim(*marker) == release.main_dol_sha256;
}

}  // namespace lumo::game
