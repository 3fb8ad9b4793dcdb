#pragma once
#include <span>
#include <string>

namespace lumo::game {

// A supported release of the game. The values are build-time settings.
struct ReleaseRecord {
  std::string disc_id;
  std::string region;
  std::string main_dol_sha256;  // 64 lower-case hex digits
};

std::span<const ReleaseRecord> releases();

// "SKQP4Z (PAL)", records joined with " or ".
std::string supported_release_text();

}  // namespace lumo::game
