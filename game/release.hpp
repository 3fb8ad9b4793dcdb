#pragma once
#include <cstdint>
#include <span>
#include <string>

namespace lumo::game {

// A supported release of the game. The values are build-time settings.
struct ReleaseRecord {
  std::string disc_id;
  std::string region;
  std::string main_dol_sha256;  // 64 lower-case hex digits
  // What the native game's runtime is told about this release's code (config.toml [hle]).
  std::uint32_t ext_interrupt_dispatch = 0;  // 0: not set
  std::uint32_t sched_lock_offset = 0;
};

std::span<const ReleaseRecord> releases();

// "SKQP4Z (PAL)", records joined with " or ".
std::string supported_release_text();

}  // namespace lumo::game
