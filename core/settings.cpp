#include "core/settings.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/json.hpp"

namespace lumo::core {

namespace {

// Visits every member in file order with its JSON name.
template <class S, class F>
void for_each_member(S& s, F&& f) {
  f("iso_path", s.iso_path);
  f("resolution_scale", s.resolution_scale);
  f("window_width", s.window_width);
  f("window_height", s.window_height);
  f("vsync", s.vsync);
  f("gpu_vertices", s.gpu_vertices);
  f("custom_fps", s.custom_fps);
  f("frame_pacing", s.frame_pacing);
  f("camera_glide", s.camera_glide);
  f("camera_glide_ms", s.camera_glide_ms);
  f("input_mode", s.input_mode);
  f("gyro_sensitivity", s.gyro_sensitivity);
  f("pointer_speed", s.pointer_speed);
  f("safe_gpu_sync", s.safe_gpu_sync);
  f("fps_log", s.fps_log);
  f("performance_census", s.performance_census);
  f("performance_histogram", s.performance_histogram);
  f("direct_fifo", s.direct_fifo);
  f("gx_batching", s.gx_batching);
  f("runtime_override", s.runtime_override);
  f("widescreen", s.widescreen);
  f("language", s.language);
  f("button_prompts", s.button_prompts);
  f("display_mode", s.display_mode);
  f("game_speed", s.game_speed);
  f("anisotropy", s.anisotropy);
  f("controls", s.controls);
  f("start_direct", s.start_direct);
}

using Read = std::expected<void, std::string>;

Read read_member(const ordered_json& v, std::uint32_t& out) {
  auto n = json_u32(v);
  if (!n) return std::unexpected(std::string("expected an integer from 0 to 4294967295"));
  out = *n;
  return {};
}
Read read_member(const ordered_json& v, double& out) {
  if (!v.is_number()) return std::unexpected(std::string("expected a number"));
  out = v.get<double>();
  return {};
}
Read read_member(const ordered_json& v, bool& out) {
  if (!v.is_boolean()) return std::unexpected(std::string("expected true or false"));
  out = v.get<bool>();
  return {};
}
Read read_member(const ordered_json& v, std::string& out) {
  if (!v.is_string()) return std::unexpected(std::string("expected a string"));
  out = v.get<std::string>();
  return {};
}
template <class T>
Read read_member(const ordered_json& v, std::optional<T>& out) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  T value{};
  if (auto r = read_member(v, value); !r) return std::unexpected(r.error() + " or null");
  out = std::move(value);
  return {};
}
Read read_member(const ordered_json& v, controls::ControlSetup& out) {
  auto c = controls::read_controls_value(v);
  if (!c) return std::unexpected(c.error());
  out = std::move(*c);
  return {};
}

template <class T>
ordered_json member_json(const T& v) {
  return ordered_json(v);
}
template <class T>
ordered_json member_json(const std::optional<T>& v) {
  return v ? ordered_json(*v) : ordered_json(nullptr);
}
ordered_json member_json(const controls::ControlSetup& v) { return controls::to_json(v); }

template <class T, size_t N>
bool one_of(const T& v, const std::array<T, N>& allowed) {
  return std::find(allowed.begin(), allowed.end(), v) != allowed.end();
}

}  // namespace

std::optional<std::uint32_t> json_u32(const ordered_json& v) {
  constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
  if (v.is_number_unsigned() && v.get<std::uint64_t>() <= kMax) return static_cast<std::uint32_t>(v.get<std::uint64_t>());
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0 && v.get<std::int64_t>() <= kMax) {
    return static_cast<std::uint32_t>(v.get<std::int64_t>());
  }
  return std::nullopt;
}

std::expected<Settings, std::string> read_settings(const ordered_json& j) {
  if (!j.is_object()) return std::unexpected(std::string("expected a settings object"));
  Settings s;
  if (!j.contains("camera_glide")) s.camera_glide = false;
  std::string error;
  for_each_member(s, [&](const char* name, auto& member) {
    if (!error.empty()) return;
    auto it = j.find(name);
    if (it == j.end()) return;
    if (auto r = read_member(*it, member); !r) error = "`" + std::string(name) + "`: " + r.error();
  });
  if (!error.empty()) return std::unexpected(error);
  return s;
}

ordered_json settings_to_json(const Settings& s) {
  ordered_json out = ordered_json::object();
  for_each_member(s, [&](const char* name, const auto& member) { out[name] = member_json(member); });
  return out;
}

std::expected<std::string, std::string> serialize_settings(const Settings& s) {
  // JSON has no infinity or NaN; writing them as null would make the file unreadable next start.
  std::string bad;
  auto check = [&](const char* name, double v) {
    if (bad.empty() && !std::isfinite(v)) bad = name;
  };
  check("gyro_sensitivity", s.gyro_sensitivity);
  check("pointer_speed", s.pointer_speed);
  check("game_speed", s.game_speed);
  if (s.custom_fps) check("custom_fps", *s.custom_fps);
  for (const auto& [slot, pad] : s.controls.pads) check("motion_sensitivity", pad.motion_sensitivity);
  if (!bad.empty()) {
    return std::unexpected("Could not serialise the settings: " + bad + " is not a finite number.");
  }
  try {
    return platform::json_text(settings_to_json(s), 2);
  } catch (const std::exception& e) {
    return std::unexpected(std::string("Could not serialise the settings: ") + e.what());
  }
}

LoadedSettings read_settings_file(const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::exists(file, ec) && !ec) return {};
  auto text = platform::read_file(file);
  if (!text) return {Settings{}, text.error()};
  // The parser rejects text that is not valid UTF-8.
  auto j = ordered_json::parse(*text, nullptr, false);
  if (j.is_discarded()) return {Settings{}, "it is not valid JSON"};
  auto s = read_settings(j);
  if (!s) return {Settings{}, s.error()};
  return {std::move(*s), {}};
}


std::expected<std::string, std::string> keep_unreadable_settings(const std::filesystem::path& file,
                                                                  std::chrono::system_clock::time_point now) {
  const std::string prefix = platform::path_text(file.filename()) + ".unreadable-";
  const auto seconds = std::chrono::floor<std::chrono::seconds>(now);
  const auto day = std::chrono::floor<std::chrono::days>(seconds);
  const std::chrono::year_month_day date(day);
  const std::chrono::hh_mm_ss time(seconds - day);
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d%02u%02uT%02d%02d%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), static_cast<int>(time.hours().count()),
                static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()));
  const std::string name = prefix + stamp;
  const auto copy = file.parent_path() / platform::path_from_utf8(name);
  std::error_code ec;
  // A copy made earlier in the same second is replaced; removed first, since the Windows C++
  // library's copy_file refuses to overwrite any file.
  std::filesystem::remove(copy, ec);
  // Through a new file of a random name, so a link planted at the copy's name is never written through.
  if (auto copied = platform::copy_file_no_replace(file, copy, std::numeric_limits<std::uint64_t>::max()); !copied) {
    return std::unexpected(copied.error());
  }
  // UTC times in the names sort as the copies were made; the oldest go first.
  std::vector<std::filesystem::path> kept;
  for (const auto& e : std::filesystem::directory_iterator(file.parent_path(), ec)) {
    if (platform::path_text(e.path().filename()).starts_with(prefix)) kept.push_back(e.path());
  }
  std::sort(kept.begin(), kept.end());
  for (std::size_t i = 0; i + kKeptUnreadableSettings < kept.size(); ++i) std::filesystem::remove(kept[i], ec);
  return name;
}

std::expected<Settings, std::string> validate_settings(Settings s) {
  if (s.custom_fps && !(std::isfinite(*s.custom_fps) && *s.custom_fps >= 10.0 && *s.custom_fps <= 1000.0)) {
    return std::unexpected(std::string(kCustomFpsMessage));
  }
  if (s.resolution_scale == 0) s.resolution_scale = 1;
  if (s.resolution_scale > 4) s.resolution_scale = 4;
  s.camera_glide_ms = std::min<std::uint32_t>(s.camera_glide_ms, 500);
  s.window_width = std::clamp<std::uint32_t>(s.window_width, 640, 7680);
  s.window_height = std::clamp<std::uint32_t>(s.window_height, 480, 4320);
  s.gyro_sensitivity = std::clamp(s.gyro_sensitivity, 0.1, 5.0);
  s.pointer_speed = std::clamp(s.pointer_speed, 0.1, 5.0);
  if (!one_of(s.input_mode, std::array<std::uint32_t, 4>{2, 3, 4, 6})) s.input_mode = 6;
  if (!one_of(s.language, std::array<std::string, 6>{"en", "de", "fr", "es", "it", "nl"})) s.language = "en";
  if (!one_of(s.button_prompts,
              std::array<std::string, 6>{"auto", "follow", "wii", "xbox", "playstation", "keyboard"})) {
    s.button_prompts = "auto";
  }
  if (s.display_mode != "borderless") s.display_mode = "windowed";
  s.game_speed = std::clamp(s.game_speed, 1.0, 4.0);
  if (!one_of(s.anisotropy, std::array<std::uint32_t, 5>{1, 2, 4, 8, 16})) s.anisotropy = 1;
  s.controls = controls::normalize_setup(std::move(s.controls));
  return s;
}

}  // namespace lumo::core
