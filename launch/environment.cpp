/*
 * Turns the settings and paths into an ordered list of environment changes for the game process.
 * Most switches go through one helper that writes "1" or a removal, so a value inherited from the
 * launcher's environment cannot override a setting. Numbers are formatted without the locale, and
 * out-of-range values are clamped or dropped. Order counts, since one variable is listed twice and
 * the later entry decides.
 */
#include "launch/environment.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "core/data_folder.hpp"
#include "game/game_folder.hpp"
#include "launch/decimal.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/text.hpp"

namespace lumo::launch {

namespace {

// A ready marker is 64 hex digits and maybe a line end; anything far longer is not one.
constexpr std::uint64_t kMaxReadyMarkerBytes = 4096;
constexpr std::size_t kDigestLength = 64;
constexpr double kMinFpsLimit = 10.0;
constexpr double kMaxFpsLimit = 1000.0;
// The game's camera glide falls back to 200 ms for 0 and cannot ease for longer than half a second.
constexpr std::uint32_t kDefaultGlideMs = 200;
constexpr std::uint32_t kMaxGlideMs = 500;

// Counts every byte that is not a UTF-8 continuation byte (10xxxxxx): the two bytes C3 A9 count as
// one. The text has to be valid UTF-8 for the count to mean characters.
std::size_t code_points(std::string_view utf8) {
  std::size_t n = 0;
  for (unsigned char c : utf8) n += (c & 0xC0) != 0x80;
  return n;
}

// The trimmed marker when it reads as text of exactly 64 characters.
std::optional<std::string> marker_digest(const game::GameFolder& game) {
  std::string text;
  auto read = platform::read_regular_file(game.ready_marker(), kMaxReadyMarkerBytes,
                                          [&](std::span<const unsigned char> piece) {
                                            text.append(reinterpret_cast<const char*>(piece.data()), piece.size());
                                          });
  // A failed read may have appended some pieces already; that partial text is dropped here.
  if (!read || !platform::is_valid_utf8(text)) return std::nullopt;
  const auto trimmed = platform::trim(text);
  if (code_points(trimmed) != kDigestLength) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace

std::optional<std::string> fps_limit_text(std::optional<double> custom_fps) {
  // NaN would pass both range comparisons, so it is ruled out first. Both bounds are allowed: 10
  // gives "10", 59.94 gives "59.94" and 9.9 gives nothing.
  if (!custom_fps || !std::isfinite(*custom_fps) || *custom_fps < kMinFpsLimit || *custom_fps > kMaxFpsLimit) {
    return std::nullopt;
  }
  return shortest_decimal(*custom_fps);
}

EnvironmentChanges apply_game_environment(const core::Settings& s, const GamePaths& paths) {
  EnvironmentChanges env;
  // Typed as optionals so that both arms of the conditional expressions below have the same type.
  const std::optional<std::string> removed;
  const std::optional<std::string> one = "1";
  auto flag = [&](const char* name, bool on) { env.emplace_back(name, on ? one : removed); };

  flag("KSTR_FPS_LOG", s.fps_log);
  flag("KSTR_PERF_CENSUS", s.performance_census);
  // The histogram needs the census: with the census off it is removed even when its own setting is
  // on.
  flag("KSTR_PERF_PC_HISTOGRAM", s.performance_census && s.performance_histogram);
  const auto fps = fps_limit_text(s.custom_fps);
  env.emplace_back("KSTR_FPS_LIMIT", fps);
  // Entries apply in order, so the unconditional KSTR_SINGLE_VI further down overrides this one
  // and has to stay after it.
  flag("KSTR_SINGLE_VI", fps.has_value());
  env.emplace_back("KSTR_RENDER_WAIT", s.frame_pacing ? "timer" : "cv");
  env.emplace_back("KSTR_RENDER_WAIT_FILE", platform::path_text(paths.render_wait_file));
  flag("KSTR_NO_CAMERA_GLIDE", !s.camera_glide);
  if (s.camera_glide) {
    // 0 becomes 200, 120 stays 120 and 800 is cut to 500.
    const auto ms = s.camera_glide_ms == 0 ? kDefaultGlideMs : std::min(s.camera_glide_ms, kMaxGlideMs);
    env.emplace_back("KSTR_CAMERA_GLIDE_MS", std::to_string(ms));
  } else {
    env.emplace_back("KSTR_CAMERA_GLIDE_MS", removed);
  }
  flag("KSTR_DIRECT_FIFO", s.direct_fifo);
  // Only these four names are passed on; any other text removes the variable.
  const bool batching = s.gx_batching == "fixed4" || s.gx_batching == "fixed8" || s.gx_batching == "adaptive4" ||
                        s.gx_batching == "adaptive8";
  env.emplace_back("KSTR_GX_BATCHING", batching ? std::optional(s.gx_batching) : removed);
  flag("KSTR_VSYNC", s.vsync);
  flag("KSTR_SYNC_GPU", s.safe_gpu_sync);
  flag("KSTR_WALLTB", true);

  // The first two switches and the third are opposites, so exactly one side is set and the other
  // is removed, whatever was inherited.
  flag("KSTR_GPU_VERTEX", s.gpu_vertices);
  flag("KSTR_PERSISTENT_UPLOAD", s.gpu_vertices);
  flag("KSTR_NO_GPU_VERTEX", !s.gpu_vertices);
  // With GPU vertices on, no inherited switch may turn part of that path off again; off, the user's
  // own switches stay.
  if (s.gpu_vertices) {
    for (const char* name : {"KSTR_NO_GPU_TEXGEN", "KSTR_NO_FUSED_BATCH", "KSTR_NO_GPU_INPUT_PACKING",
                             "KSTR_NO_GPU_UNIFORM_STREAM", "KSTR_NO_PERSISTENT_UPLOAD"}) {
      env.emplace_back(name, removed);
    }
  }
  // The renderer needs single VI pacing whatever the frame limit.
  flag("KSTR_SINGLE_VI", true);

  env.emplace_back("KSTR_INPUT_MAP", platform::path_text(paths.input_map_file));
  env.emplace_back("KSTR_PROMPT_PACK", platform::path_text(paths.prompt_pack));
  const core::ProfileFolder profile(paths.profile);
  env.emplace_back("KSTR_INPUT_MAP_DIR", platform::path_text(profile.input_maps()));
  const auto states = profile.save_states();
  (void)platform::create_folders(states);
  env.emplace_back("KSTR_STATE_DIR", platform::path_text(states));
  // Without a usable marker no entry is added, so an inherited value stays, unlike the removals
  // used elsewhere. The program cache below works the same way.
  if (auto digest = marker_digest(game::GameFolder(paths.game_folder))) env.emplace_back("KSTR_DOL_SHA256", *digest);
  // Removed when no state was chosen, or an inherited path would load one unasked.
  env.emplace_back("KSTR_LOAD_STATE",
                   paths.load_state ? std::optional(platform::path_text(*paths.load_state)) : removed);
  if (paths.program_cache) env.emplace_back("KSTR_PROGRAM_CACHE_DIR", platform::path_text(*paths.program_cache));
  // A speed of 1.5 gives "1.50"; 1.0 or less removes the variable.
  env.emplace_back("KSTR_TURBO", s.game_speed > 1.0 ? std::optional(two_decimals(s.game_speed)) : removed);
  // Values below 2 remove the variable; 8 gives "8".
  env.emplace_back("KSTR_ANISO", s.anisotropy >= 2 ? std::optional(std::to_string(s.anisotropy)) : removed);
  env.emplace_back("KSTR_WINDOW_MODE", s.display_mode == "borderless" ? std::optional<std::string>("borderless") : removed);
  return env;
}

}  // namespace lumo::launch
