#include "game/game_folder.hpp"

#include "core/data_folder.hpp"
#include "platform/files.hpp"
#include "platform/text.hpp"

namespace lumo::game {

const ReleaseRecord& active_release() {
  auto all = releases();
  if (auto text = platform::read_file(core::data_folder() / "game" / "active-release")) {
    const auto id = platform::trim(*text);
    for (const auto& r : all) {
      if (r.disc_id == id) return r;
    }
  }
  return all.front();
}

std::filesystem::path game_folder() { return core::data_folder() / "game" / active_release().disc_id; }

bool game_ready() {
  const auto& release = active_release();
  auto folder = core::data_folder() / "game" / release.disc_id;
  std::error_code ec;
  (void)std::filesystem::status(folder / "sys" / "main.dol", ec);
  if (ec || !std::filesystem::exists(folder / "sys" / "main.dol", ec)) return false;
  auto marker = platform::read_file(folder / ".pogo-launcher-ready");
  return marker && platform::trim(*marker) == release.main_dol_sha256;
}

}  // namespace lumo::game
