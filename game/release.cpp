#include "game/release.hpp"

#include <array>

namespace lumo::game {

std::span<const ReleaseRecord> releases() {
  static const std::array<ReleaseRecord, 1> table = {
      ReleaseRecord{LUMO_RELEASE_DISC_ID, LUMO_RELEASE_REGION, LUMO_RELEASE_MAIN_DOL_SHA256, 0, 0x4218}};
  return table;
}

std::string supported_release_text() {
  std::string out;
  for (const auto& r : releases()) {
    if (!out.empty()) out += " or ";
    out += r.disc_id + " (" + r.region + ")";
  }
  return out;
}

}  // namespace lumo::game
