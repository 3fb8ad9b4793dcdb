#pragma once
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "controls/model.hpp"

namespace lumo::core {

using ordered_json = nlohmann::ordered_json;

// Bounds a save applies to what the page sends; files are read as they are.
// 1 is the console's own resolution; the game renders at most four times it.
inline constexpr std::uint32_t kMinResolutionScale = 1;
inline constexpr std::uint32_t kMaxResolutionScale = 4;
// 640 x 480 is the smallest window the game's menus fit in; 7680 x 4320 is the largest display sold.
inline constexpr std::uint32_t kMinWindowWidth = 640;
inline constexpr std::uint32_t kMaxWindowWidth = 7680;
inline constexpr std::uint32_t kMinWindowHeight = 480;
inline constexpr std::uint32_t kMaxWindowHeight = 4320;
// Below 10 fps the game is not playable; above 1000 a frame would last less than the millisecond the limiter times.
inline constexpr double kMinCustomFps = 10.0;
inline constexpr double kMaxCustomFps = 1000.0;
// A longer glide leaves the camera trailing behind Pogo; 0 turns the easing off, so there is no lower bound.
inline constexpr std::uint32_t kMaxCameraGlideMs = 500;
// Below a tenth the pointer barely moves; above five times it jumps past whatever it aims at.
inline constexpr double kMinPointerFactor = 0.1;
inline constexpr double kMaxPointerFactor = 5.0;
// The game runs no slower than its own pace; past four times its simulation no longer keeps up.
inline constexpr double kMinGameSpeed = 1.0;
inline constexpr double kMaxGameSpeed = 4.0;
// The control schemes the game has.
inline constexpr std::array<std::uint32_t, 4> kInputModes = {2, 3, 4, 6};
// The languages of the PAL disc.
inline constexpr std::array<std::string_view, 6> kLanguages = {"en", "de", "fr", "es", "it", "nl"};
// The prompt styles the prompt pack can draw.
inline constexpr std::array<std::string_view, 6> kButtonPrompts = {"auto", "follow", "wii", "xbox", "playstation", "keyboard"};
// The window modes the game has.
inline constexpr std::array<std::string_view, 2> kDisplayModes = {"windowed", "borderless"};
// The anisotropic filtering levels graphics cards offer.
inline constexpr std::array<std::uint32_t, 5> kAnisotropyLevels = {1, 2, 4, 8, 16};

// Every user choice of the launcher. The defaults, names and rules are the descriptors below
// (`setting_descriptors`), in the order of settings.json.
struct Settings {
  // Every member at its descriptor's default.
  Settings();

  std::optional<std::string> iso_path;
  std::uint32_t resolution_scale{};
  std::uint32_t window_width{};
  std::uint32_t window_height{};
  bool vsync{};
  bool gpu_vertices{};
  std::optional<double> custom_fps;
  bool frame_pacing{};
  bool camera_glide{};
  std::uint32_t camera_glide_ms{};
  std::uint32_t input_mode{};
  double gyro_sensitivity{};
  double pointer_speed{};
  bool safe_gpu_sync{};
  bool fps_log{};
  bool performance_census{};
  bool performance_histogram{};
  bool direct_fifo{};
  std::string gx_batching;
  std::optional<std::string> runtime_override;
  bool widescreen{};
  std::string language;
  std::string button_prompts;
  std::string display_mode;
  double game_speed{};
  std::uint32_t anisotropy{};
  controls::ControlSetup controls;
  bool start_direct{};

  bool operator==(const Settings&) const = default;
};

inline constexpr const char* kCustomFpsMessage = "Custom FPS must be a finite number between 10 and 1000.";

// What a save does to a value the page sends: keep it, repair it, or refuse the whole save.
namespace rules {
using Result = std::expected<void, std::string>;

struct Kept {
  template <class T>
  Result operator()(T&, const T&) const {
    return {};
  }
};
template <class T>
struct Clamped {
  T low, high;
  Result operator()(T& v, const T&) const {
    v = std::clamp(v, low, high);
    return {};
  }
};
template <class T>
struct AtMost {
  T high;
  Result operator()(T& v, const T&) const {
    v = std::min(v, high);
    return {};
  }
};
// Anything outside the set becomes the default.
template <class T, std::size_t N>
struct OneOf {
  std::array<T, N> allowed;
  template <class U>
  Result operator()(U& v, const U& fallback) const {
    if (std::find(allowed.begin(), allowed.end(), v) == allowed.end()) v = fallback;
    return {};
  }
};
// An unset value stays unset; a set one outside the bounds refuses the save with `message`.
struct FiniteWithin {
  double low, high;
  const char* message;
  Result operator()(std::optional<double>& v, const std::optional<double>&) const {
    if (v && !(std::isfinite(*v) && *v >= low && *v <= high)) return std::unexpected(std::string(message));
    return {};
  }
};
struct ControlRepairs {
  Result operator()(controls::ControlSetup& setup, const controls::ControlSetup&) const {
    setup = controls::normalize_setup(std::move(setup));
    return {};
  }
};
// Spelled out for compilers without deduction for aggregates.
template <class T>
Clamped(T, T) -> Clamped<T>;
template <class T>
AtMost(T) -> AtMost<T>;
template <class T, std::size_t N>
OneOf(std::array<T, N>) -> OneOf<T, N>;
}  // namespace rules

// One setting: its name in settings.json, its member, its default and the rule a save applies.
template <class T, class Rule>
struct SettingDescriptor {
  const char* name;
  T Settings::*member;
  T fallback;
  Rule rule;
  // What a record without the member reads, where that is not the default.
  std::optional<T> when_absent;

  SettingDescriptor reads_absent_as(T value) const {
    auto d = *this;
    d.when_absent = std::move(value);
    return d;
  }
};

template <class T, class Rule = rules::Kept>
SettingDescriptor<T, Rule> setting(const char* name, T Settings::*member, std::type_identity_t<T> fallback, Rule rule = {}) {
  return {name, member, std::move(fallback), std::move(rule), std::nullopt};
}

// Every setting once, in the order of settings.json; a new setting is a member above and a line here.
inline const auto& setting_descriptors() {
  using rules::Clamped, rules::AtMost, rules::OneOf;
  static const auto all = std::tuple{
      setting("iso_path", &Settings::iso_path, std::nullopt),
      setting("resolution_scale", &Settings::resolution_scale, 2, Clamped{kMinResolutionScale, kMaxResolutionScale}),
      setting("window_width", &Settings::window_width, 1280, Clamped{kMinWindowWidth, kMaxWindowWidth}),
      setting("window_height", &Settings::window_height, 720, Clamped{kMinWindowHeight, kMaxWindowHeight}),
      setting("vsync", &Settings::vsync, false),
      setting("gpu_vertices", &Settings::gpu_vertices, false),
      setting("custom_fps", &Settings::custom_fps, 120.0,
              rules::FiniteWithin{kMinCustomFps, kMaxCustomFps, kCustomFpsMessage}),
      setting("frame_pacing", &Settings::frame_pacing, true),
      // Files from before the glide setting had no glide.
      setting("camera_glide", &Settings::camera_glide, true).reads_absent_as(false),
      setting("camera_glide_ms", &Settings::camera_glide_ms, 200, AtMost{kMaxCameraGlideMs}),
      setting("input_mode", &Settings::input_mode, 6, OneOf{kInputModes}),
      setting("gyro_sensitivity", &Settings::gyro_sensitivity, 1.0, Clamped{kMinPointerFactor, kMaxPointerFactor}),
      setting("pointer_speed", &Settings::pointer_speed, 0.4, Clamped{kMinPointerFactor, kMaxPointerFactor}),
      setting("safe_gpu_sync", &Settings::safe_gpu_sync, false),
      setting("fps_log", &Settings::fps_log, false),
      setting("performance_census", &Settings::performance_census, false),
      setting("performance_histogram", &Settings::performance_histogram, false),
      setting("direct_fifo", &Settings::direct_fifo, true),
      setting("gx_batching", &Settings::gx_batching, "adaptive4"),
      setting("runtime_override", &Settings::runtime_override, std::nullopt),
      setting("widescreen", &Settings::widescreen, true),
      setting("language", &Settings::language, "en", OneOf{kLanguages}),
      setting("button_prompts", &Settings::button_prompts, "auto", OneOf{kButtonPrompts}),
      setting("display_mode", &Settings::display_mode, "windowed", OneOf{kDisplayModes}),
      setting("game_speed", &Settings::game_speed, 1.0, Clamped{kMinGameSpeed, kMaxGameSpeed}),
      setting("anisotropy", &Settings::anisotropy, 1, OneOf{kAnisotropyLevels}),
      setting("controls", &Settings::controls, controls::ControlSetup{}, rules::ControlRepairs{}),
      setting("start_direct", &Settings::start_direct, true),
  };
  return all;
}

template <class F>
void for_each_setting(F&& f) {
  std::apply([&](const auto&... d) { (f(d), ...); }, setting_descriptors());
}

// A JSON integer from 0 to 4294967295, whichever integer kind holds it.
std::optional<std::uint32_t> json_u32(const ordered_json& v);

// Reads a record from JSON: absent members take defaults (an absent camera_glide reads false);
// any type violation fails the whole read.
std::expected<Settings, std::string> read_settings(const ordered_json& j);

ordered_json settings_to_json(const Settings& s);

// The settings.json text: two-space indent, no line end after the final brace.
std::expected<std::string, std::string> serialize_settings(const Settings& s);

// Reads settings.json: the record, or the defaults and why the file could not be used
// (`problem` stays empty for a missing file).
struct LoadedSettings {
  Settings settings;
  std::string problem;
};
LoadedSettings read_settings_file(const std::filesystem::path& file);

// Enough copies to go back a few bad starts, few enough that they never pile up.
inline constexpr std::size_t kKeptUnreadableSettings = 5;

// Keeps a copy of an unreadable settings file beside it, named <file>.unreadable-<UTC date-time>,
// before a save can replace it; only the newest five copies stay. Gives the copy's file name.
std::expected<std::string, std::string> keep_unreadable_settings(const std::filesystem::path& file,
                                                                  std::chrono::system_clock::time_point now);

// The descriptors' rules applied to a record the page saves.
std::expected<Settings, std::string> validate_settings(Settings s);

}  // namespace lumo::core
