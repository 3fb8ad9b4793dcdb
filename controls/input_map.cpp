/*
 * Renders one layout as the `key=value` lines of the input map and answers which tokens an input
 * responds to. Rendering works on a repaired copy, so its strings and numbers are already in range
 * when printed. The token lookup takes the layout as it stands and parses each piece itself, so it
 * also works on a layout that was not normalized.
 */
#include "controls/input_map.hpp"

#include <array>
#include <charconv>

namespace lumo::controls {

namespace {

const char* flag(bool b) { return b ? "true" : "false"; }

// to_chars rounds the exact binary value and never consults the locale, so 1.0 is "1.00" anywhere.
std::string two_decimals(double v) {
  std::array<char, 400> buf{};  // room for the largest double in fixed notation
  auto r = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed, 2);
  // to_chars writes no terminating zero, so r.ptr marks where the text ends.
  return std::string(buf.data(), r.ptr);
}

}  // namespace

std::vector<std::string> effective_binding(const Controls& c, std::string_view wii_input) {
  auto explicit_value = c.bindings.find(std::string(wii_input));
  std::string_view value = explicit_value != c.bindings.end() ? std::string_view(explicit_value->second)
                                                              : default_binding(wii_input);
  std::vector<std::string> tokens;
  while (!value.empty()) {
    auto comma = value.find(',');
    if (auto token = parse_binding_token(value.substr(0, comma))) tokens.push_back(std::move(*token));
    if (comma == std::string_view::npos) break;
    // Given "South,Key:Space", the comma is at 5, so six characters go and "Key:Space" is next.
    value.remove_prefix(comma + 1);
  }
  return tokens;
}

std::string render_input_map(const Controls& layout) {
  const Controls c = normalize_controls(layout);
  std::string out(kInputMapHeader);
  out += '\n';
  auto line = [&out](std::string_view key, std::string_view value) {
    out.append(key).append("=").append(value).append("\n");
  };
  // Follows kWiiInputs, since the map itself would list the inputs alphabetically.
  for (auto input : kWiiInputs) {
    if (auto it = c.bindings.find(std::string(input)); it != c.bindings.end()) line(input, it->second);
  }
  if (c.pointer != "auto") line("pointer", c.pointer);
  line("nunchuk_stick", c.nunchuk_stick);
  line("gyro_invert_x", flag(c.gyro_invert_x));
  line("gyro_invert_y", flag(c.gyro_invert_y));
  line("motion", flag(c.motion));
  line("motion_target", c.motion_target);
  line("motion_sensitivity", two_decimals(c.motion_sensitivity));
  line("motion_invert_x", flag(c.motion_invert_x));
  line("motion_invert_y", flag(c.motion_invert_y));
  return out;
}

}  // namespace lumo::controls
