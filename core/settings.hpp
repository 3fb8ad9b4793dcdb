#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "controls/model.hpp"

namespace lumo::core {

using ordered_json = nlohmann::ordered_json;

// Every user choice of the launcher; member order is the order of settings.json.
struct Settings {
  std::optional<std::string> iso_path;
  std::uint32_t resolution_scale = 2;
  std::uint32_t window_width = 1280;
  std::uint32_t window_height = 720;
  bool vsync = false;
  bool gpu_vertices = false;
  std::optional<double> custom_fps = 120.0;
  bool frame_pacing = true;
  bool camera_glide = true;
  std::uint32_t camera_glide_ms = 200;
  std::uint32_t input_mode = 6;
  double gyro_sensitivity = 1.0;
  double pointer_speed = 0.4;
  bool safe_gpu_sync = false;
  bool fps_log = false;
  bool performance_census = false;
  bool performance_histogram = false;
  bool direct_fifo = true;
  std::string gx_batching = "adaptive4";
  std::optional<std::string> runtime_override;
  bool widescreen = true;
  std::string language = "en";
  std::string button_prompts = "auto";
  std::string display_mode = "windowed";
  double game_speed = 1.0;
  std::uint32_t anisotropy = 1;
  controls::ControlSetup controls;
  bool start_direct = true;

  bool operator==(const Settings&) const = default;
};

inline constexpr const char* kCustomFpsMessage = "Custom FPS must be a finite number between 10 and 1000.";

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

// The repairs applied to a record the page saves.
std::expected<Settings, std::string> validate_settings(Settings s);

}  // namespace lumo::core
