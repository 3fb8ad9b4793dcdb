#pragma once
#include <array>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace lumo::controls {

using ordered_json = nlohmann::ordered_json;

// One player's layout of Wii inputs onto controller buttons, keys and mouse buttons.
struct Controls {
  std::map<std::string, std::string> bindings;  // Wii input -> comma-separated tokens
  std::string pointer = "auto";
  std::string nunchuk_stick = "left";
  bool gyro_invert_x = false;
  bool gyro_invert_y = false;
  bool motion = false;
  std::string motion_target = "both";
  double motion_sensitivity = 1.0;
  bool motion_invert_x = false;
  bool motion_invert_y = false;

  bool operator==(const Controls&) const = default;
};

// Layouts for up to four players; slot keys "0" to "3".
struct ControlSetup {
  std::string active = "0";
  std::map<std::string, Controls> pads = {{"0", Controls{}}};

  bool operator==(const ControlSetup&) const = default;
};

// The 21 Wii inputs in the order of the input-map file.
inline constexpr std::array<std::string_view, 21> kWiiInputs = {
    "a",           "b",           "one",          "two",           "plus",     "minus",   "home",
    "up",          "down",        "left",         "right",         "c",        "z",       "shake_remote",
    "shake_nunchuk", "titan_special", "recenter", "stick_up",      "stick_down", "stick_left", "stick_right"};

// Controller input names as the gamepad library spells them.
inline constexpr std::array<std::string_view, 23> kControllerInputs = {
    "South",    "East",      "West",      "North",      "LeftShoulder", "RightShoulder", "LeftTrigger", "RightTrigger",
    "Back",     "Start",     "Guide",     "LeftStick",  "RightStick",   "DpadUp",        "DpadDown",    "DpadLeft",
    "DpadRight", "Touchpad", "Misc1",     "Paddle1",    "Paddle2",      "Paddle3",       "Paddle4"};

// Built-in tokens for an input without an explicit binding; the game has the same table.
std::string_view default_binding(std::string_view wii_input);

// The canonical form of one binding token, or nothing when it is not a valid token.
std::optional<std::string> parse_binding_token(std::string_view token);

Controls normalize_controls(Controls c);
ControlSetup normalize_setup(ControlSetup s);

// Reads a stored or submitted `controls` value (setup, legacy single layout, or null) and repairs it.
std::expected<ControlSetup, std::string> read_controls_value(const ordered_json& value);

ordered_json to_json(const Controls& c);
ordered_json to_json(const ControlSetup& s);

}  // namespace lumo::controls
