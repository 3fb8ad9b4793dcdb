/*
 * Reads a `controls` value from JSON, repairs it and writes it back. Reading checks types alone
 * and stops at the first wrong one with an error, while bad names, tokens and ranges pass through
 * to the normalize functions, which replace or drop them without failing. Each successful read
 * ends in normalize_setup, which runs normalize_controls per slot, and that relies on
 * parse_binding_token for the canonical spelling.
 */
#include "controls/model.hpp"

#include "platform/text.hpp"
#include "platform/ascii.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace lumo::controls {

namespace {

// The spellings are canonical already, so parse_binding_token gives each token back unchanged.
constexpr std::array<std::pair<std::string_view, std::string_view>, 21> kDefaults = {{
    {"a", "South,Key:Space,Mouse:Left"},
    {"b", "East,Mouse:Right"},
    {"one", "West,Key:1"},
    {"two", "North,Key:2"},
    {"plus", "Start,Key:Return"},
    {"minus", "Back,Key:Backspace"},
    {"home", "Guide"},
    {"up", "DpadUp,Key:Up"},
    {"down", "DpadDown,Key:Down"},
    {"left", "DpadLeft,Key:Left"},
    {"right", "DpadRight,Key:Right"},
    {"c", "LeftShoulder,Key:Q"},
    {"z", "RightShoulder,LeftTrigger,Key:Left Shift"},
    {"stick_up", "Key:W"},
    {"stick_down", "Key:S"},
    {"stick_left", "Key:A"},
    {"stick_right", "Key:D"},
    {"shake_remote", "Key:F"},
    {"shake_nunchuk", "Key:R"},
    {"titan_special", "RightTrigger,Key:E"},
    {"recenter", "Mouse:Middle"},
}};

constexpr std::array<std::string_view, 5> kMouseButtons = {"Left", "Right", "Middle", "X1", "X2"};

using platform::trim;

template <class Array>
bool contains(const Array& a, std::string_view v) {
  return std::find(a.begin(), a.end(), v) != a.end();
}

// Refuses what would break the input map's text: a comma separates tokens, '=' ends the key, and a
// control character such as a line break would start another line. Bytes outside ASCII fail the
// range test whether char is signed or not.
bool valid_key_name(std::string_view name) {
  if (name.empty() || name.size() > 24) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return c >= ' ' && c <= '~' && c != ',' && c != '=' && c != '#';
  });
}

std::string type_error(std::string_view where, std::string_view what) {
  return "invalid controls: `" + std::string(where) + "` must be " + std::string(what);
}

// A missing field keeps the default already in `out`; a JSON null counts as present and is a type
// error.
std::expected<void, std::string> read_string(const ordered_json& obj, const char* name, std::string& out) {
  auto it = obj.find(name);
  if (it == obj.end()) return {};
  if (!it->is_string()) return std::unexpected(type_error(name, "a string"));
  out = it->get<std::string>();
  return {};
}

std::expected<void, std::string> read_bool(const ordered_json& obj, const char* name, bool& out) {
  auto it = obj.find(name);
  if (it == obj.end()) return {};
  if (!it->is_boolean()) return std::unexpected(type_error(name, "true or false"));
  out = it->get<bool>();
  return {};
}

// Starts from the defaults, so a partial object is enough, and fields it does not know are
// ignored.
std::expected<Controls, std::string> read_controls(const ordered_json& v) {
  if (!v.is_object()) return std::unexpected(std::string("invalid controls: expected an object"));
  Controls c;
  if (auto it = v.find("bindings"); it != v.end()) {
    if (!it->is_object()) return std::unexpected(type_error("bindings", "an object of strings"));
    for (const auto& [key, value] : it->items()) {
      if (!value.is_string()) return std::unexpected(type_error("bindings." + key, "a string"));
      c.bindings[key] = value.get<std::string>();
    }
  }
  std::expected<void, std::string> r;
  if (!(r = read_string(v, "pointer", c.pointer))) return std::unexpected(r.error());
  if (!(r = read_string(v, "nunchuk_stick", c.nunchuk_stick))) return std::unexpected(r.error());
  if (!(r = read_bool(v, "gyro_invert_x", c.gyro_invert_x))) return std::unexpected(r.error());
  if (!(r = read_bool(v, "gyro_invert_y", c.gyro_invert_y))) return std::unexpected(r.error());
  if (!(r = read_bool(v, "motion", c.motion))) return std::unexpected(r.error());
  if (!(r = read_string(v, "motion_target", c.motion_target))) return std::unexpected(r.error());
  if (auto it = v.find("motion_sensitivity"); it != v.end()) {
    if (!it->is_number()) return std::unexpected(type_error("motion_sensitivity", "a number"));
    c.motion_sensitivity = it->get<double>();
  }
  if (!(r = read_bool(v, "motion_invert_x", c.motion_invert_x))) return std::unexpected(r.error());
  if (!(r = read_bool(v, "motion_invert_y", c.motion_invert_y))) return std::unexpected(r.error());
  return c;
}

}  // namespace

// An unknown input gives an empty view, which effective_binding turns into no tokens.
std::string_view default_binding(std::string_view wii_input) {
  for (const auto& [input, tokens] : kDefaults) {
    if (input == wii_input) return tokens;
  }
  return {};
}

// Case and outer blanks are forgiven for buttons, so " dpadup " gives "DpadUp" and "MOUSE: left"
// gives "Mouse:Left". A key name keeps its case as typed. Just the first colon splits, so a key
// name may itself contain one.
std::optional<std::string> parse_binding_token(std::string_view token) {
  token = trim(token);
  for (auto name : kControllerInputs) {
    if (platform::ascii_iequals(token, name)) return std::string(name);
  }
  auto colon = token.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto prefix = trim(token.substr(0, colon));
  auto rest = trim(token.substr(colon + 1));
  if (platform::ascii_iequals(prefix, "key")) {
    if (!valid_key_name(rest)) return std::nullopt;
    return "Key:" + std::string(rest);
  }
  if (platform::ascii_iequals(prefix, "mouse")) {
    for (auto button : kMouseButtons) {
      if (platform::ascii_iequals(rest, button)) return "Mouse:" + std::string(button);
    }
  }
  return std::nullopt;
}

Controls normalize_controls(Controls c) {
  std::map<std::string, std::string> bindings;
  for (const auto& [key, raw] : c.bindings) {
    if (!contains(kWiiInputs, key)) continue;
    auto value = trim(raw);
    if (value.empty()) {
      bindings[key] = "";  // explicitly unbound
      continue;
    }
    std::vector<std::string> tokens;
    size_t start = 0;
    // A trailing comma leaves start equal to the size, where substr is still valid and yields an
    // empty piece that does not parse.
    while (start <= value.size()) {
      size_t comma = value.find(',', start);
      auto piece = value.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
      // The first of several equal tokens stays: "south, East,South" becomes "South,East". Key
      // names compare with case, so "Key:q" and "Key:Q" both stay.
      if (auto canonical = parse_binding_token(piece); canonical && !contains(tokens, *canonical)) {
        tokens.push_back(std::move(*canonical));
      }
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
    if (tokens.empty()) continue;  // falls back to the built-in default
    std::string joined;
    for (const auto& t : tokens) {
      if (!joined.empty()) joined.push_back(',');
      joined += t;
    }
    bindings[key] = std::move(joined);
  }
  c.bindings = std::move(bindings);

  static constexpr std::array<std::string_view, 5> pointers = {"auto", "stick", "gyro", "both", "none"};
  static constexpr std::array<std::string_view, 3> targets = {"remote", "nunchuk", "both"};
  if (!contains(pointers, c.pointer)) c.pointer = "auto";
  if (c.nunchuk_stick != "right") c.nunchuk_stick = "left";
  if (!contains(targets, c.motion_target)) c.motion_target = "both";
  // clamp would let NaN through, because its comparisons are all false, so it is caught first.
  // Infinity also becomes 1.0 and not 4.0, while a finite 9 becomes 4.0 and 0 becomes 0.1.
  if (!std::isfinite(c.motion_sensitivity)) {
    c.motion_sensitivity = 1.0;
  } else {
    c.motion_sensitivity = std::clamp(c.motion_sensitivity, 0.1, 4.0);
  }
  return c;
}

ControlSetup normalize_setup(ControlSetup s) {
  static constexpr std::array<std::string_view, 4> slots = {"0", "1", "2", "3"};
  std::map<std::string, Controls> pads;
  for (auto& [key, layout] : s.pads) {
    if (contains(slots, key)) pads[key] = normalize_controls(std::move(layout));
  }
  // Keeps pads non-empty even when no slot key was usable.
  if (pads.empty()) pads["0"] = Controls{};
  s.pads = std::move(pads);
  if (!s.pads.contains(s.active)) s.active = "0";
  return s;
}

std::expected<ControlSetup, std::string> read_controls_value(const ordered_json& value) {
  if (value.is_null()) return normalize_setup(ControlSetup{});
  // Either key marks the setup shape, as a single layout has neither; even {"active": "1"} alone
  // is read as a setup.
  if (value.is_object() && (value.contains("pads") || value.contains("active"))) {
    // Clears the struct's defaults: with its ready-made slot "0", a setup that holds just slot "2"
    // would gain a second layout. An absent `active` stays empty, which is no slot key, so
    // normalize_setup makes it "0".
    ControlSetup s{"", {}};
    if (auto r = read_string(value, "active", s.active); !r) return std::unexpected(r.error());
    if (auto it = value.find("pads"); it != value.end()) {
      if (!it->is_object()) return std::unexpected(type_error("pads", "an object of layouts"));
      for (const auto& [key, layout] : it->items()) {
        auto c = read_controls(layout);
        // One bad layout rejects the whole value, even when its slot key would be dropped later.
        if (!c) return std::unexpected(c.error());
        s.pads[key] = std::move(*c);
      }
    }
    return normalize_setup(std::move(s));
  }
  auto legacy = read_controls(value);
  if (!legacy) return std::unexpected(legacy.error());
  return normalize_setup(ControlSetup{"0", {{"0", std::move(*legacy)}}});
}

ordered_json to_json(const Controls& c) {
  // An untouched ordered_json is null, which read_controls would refuse, so a layout without
  // bindings needs a real empty object.
  ordered_json bindings = ordered_json::object();
  // An empty string is written too, so an unbound input does not return as its default.
  for (const auto& [k, v] : c.bindings) bindings[k] = v;
  return ordered_json{{"bindings", bindings},
                      {"pointer", c.pointer},
                      {"nunchuk_stick", c.nunchuk_stick},
                      {"gyro_invert_x", c.gyro_invert_x},
                      {"gyro_invert_y", c.gyro_invert_y},
                      {"motion", c.motion},
                      {"motion_target", c.motion_target},
                      {"motion_sensitivity", c.motion_sensitivity},
                      {"motion_invert_x", c.motion_invert_x},
                      {"motion_invert_y", c.motion_invert_y}};
}

ordered_json to_json(const ControlSetup& s) {
  ordered_json pads = ordered_json::object();
  for (const auto& [k, v] : s.pads) pads[k] = to_json(v);
  return ordered_json{{"active", s.active}, {"pads", pads}};
}

}  // namespace lumo::controls
