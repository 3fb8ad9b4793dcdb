/*
 * Turns the text of an input map into a list of physical sources for each Wii input, then works
 * out which of those inputs are held. Parsing starts from the defaults in kWiiInputs and replaces
 * the list of each input the text names, so an input left out keeps its default. A part that
 * cannot be used becomes a line in the map's faults and parsing goes on. The position of an input
 * in kWiiInputs is also its index in the bindings and in the held array, which is how the two
 * halves fit together.
 */
#include "input_map.hpp"

#include <cstring>

namespace standin {

namespace {

// A trigger counts as pressed past about a third of its travel, as a button would click.
constexpr Sint16 kTriggerThreshold = 12000;
// The launcher writes key names of at most 24 characters.
constexpr std::size_t kMaxKeyName = 24;

// Ties a name used in map files to a ready token. For a Trigger the code is an axis number, for
// the rest of this table a button number, so the kind must match the constant beside it.
struct PadName {
  const char* name;
  Token token;
};
// The launcher's controller input names, which follow SDL's positional naming.
const PadName kPadNames[] = {
    {"South", {Token::Kind::Button, SDL_CONTROLLER_BUTTON_A}},
    {"East", {Token::Kind::Button, SDL_CONTROLLER_BUTTON_B}},
    {"West", {Token::Kind::Button, SDL_CONTROLLER_BUTTON_X}},
    {"North", {Token::Kind::Button, SDL_CONTROLLER_BUTTON_Y}},
    {"LeftShoulder", {Token::Kind::Button, SDL_CONTROLLER_BUTTON_LEFTSHOULDER}},
    {"RightShoulder", {Token::Kind::Button, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER}},
    {"LeftTrigger", {Token::Kind::Trigger, SDL_CONTROLLER_AXIS_TRIGGERLEFT}},
    {"RightTrigger", {Token::Kind::Trigger, SDL_CONTROLLER_AXIS_TRIGGERRIGHT}},
    {"Back", {Token::Kind::Button, SDL_CONTROLLER_BUTTON_BACK}},
    {"Start", {Token::Kind::Button, SDL_CONTROLLER_BUTTON_START}},
    {"Guide", {Token::Kind::Button, SDL_CONTROLLER_BUTTON_GUIDE}},
    {"LeftStick", {Token::Kind::Button, SDL_CONTROLLER_BUTTON_LEFTSTICK}},
    {"RightStick", {Token::Kind::Button, SDL_CONTROLLER_BUTTON_RIGHTSTICK}},
    {"DpadUp", {Token::Kind::Button, SDL_CONTROLLER_BUTTON_DPAD_UP}},
    {"DpadDown", {Token::Kind::Button, SDL_CONTROLLER_BUTTON_DPAD_DOWN}},
    {"DpadLeft", {Token::Kind::Button, SDL_CONTROLLER_BUTTON_DPAD_LEFT}},
    {"DpadRight", {Token::Kind::Button, SDL_CONTROLLER_BUTTON_DPAD_RIGHT}},
    {"Touchpad", {Token::Kind::Button, SDL_CONTROLLER_BUTTON_TOUCHPAD}},
    {"Misc1", {Token::Kind::Button, SDL_CONTROLLER_BUTTON_MISC1}},
    {"Paddle1", {Token::Kind::Button, SDL_CONTROLLER_BUTTON_PADDLE1}},
    {"Paddle2", {Token::Kind::Button, SDL_CONTROLLER_BUTTON_PADDLE2}},
    {"Paddle3", {Token::Kind::Button, SDL_CONTROLLER_BUTTON_PADDLE3}},
    {"Paddle4", {Token::Kind::Button, SDL_CONTROLLER_BUTTON_PADDLE4}},
};

const std::pair<const char*, int> kMouseNames[] = {
    {"Left", SDL_BUTTON_LEFT}, {"Right", SDL_BUTTON_RIGHT}, {"Middle", SDL_BUTTON_MIDDLE},
    {"X1", SDL_BUTTON_X1},     {"X2", SDL_BUTTON_X2},
};

// Tries the whole text as a controller name first, then the Key: and Mouse: prefixes. Nothing is
// trimmed, so " South" with a leading space is an unknown token. The fault is written only when
// nothing is returned.
std::optional<Token> parse_token(const std::string& text, std::string& fault) {
  for (const auto& pad : kPadNames)
    if (text == pad.name) return pad.token;
  if (text.rfind("Key:", 0) == 0) {
    const std::string name = text.substr(4);
    // Scan-code names need no keyboard layout, so a headless run reads the same map as a window.
    const SDL_Scancode code =
        name.size() <= kMaxKeyName ? SDL_GetScancodeFromName(name.c_str()) : SDL_SCANCODE_UNKNOWN;
    if (code == SDL_SCANCODE_UNKNOWN) {
      fault = "key name \"" + name + "\" unknown";
      return std::nullopt;
    }
    return Token{Token::Kind::Key, code};
  }
  // A mouse name that is not in the table leaves the loop without a result and reaches the general
  // fault below, which quotes the text with its prefix.
  if (text.rfind("Mouse:", 0) == 0)
    for (const auto& [name, button] : kMouseNames)
      if (text.substr(6) == name) return Token{Token::Kind::Mouse, button};
  fault = "token \"" + text + "\" unknown";
  return std::nullopt;
}

// Splits at commas and keeps the good tokens in order; each bad one adds a fault that starts with
// the input's key. An empty value gives an empty list and no fault, so a line such as "home="
// unbinds that input.
std::vector<Token> parse_tokens(const std::string& value, std::vector<std::string>& faults, const char* input) {
  std::vector<Token> tokens;
  std::size_t start = 0;
  // The test is <= so that a trailing comma counts as an empty last token. For "South," the size
  // is 6 and the first pass sets start to 6, so a second pass parses "" and records a fault. An
  // empty value needs its own test, or it would do the same.
  while (start <= value.size() && !value.empty()) {
    auto end = value.find(',', start);
    if (end == std::string::npos) end = value.size();
    std::string fault;
    if (auto token = parse_token(value.substr(start, end - start), fault))
      tokens.push_back(*token);
    else
      faults.push_back(std::string(input) + ": " + fault);
    start = end + 1;
  }
  return tokens;
}

}  // namespace

// The row number is the index used in bindings, explicit_binding and the held array, and the panel
// draws its boxes in this order. Keep exactly kWiiInputCount rows: with fewer the code still
// compiles, but the remaining entries hold null pointers that are later read as strings.
const std::array<WiiInput, kWiiInputCount> kWiiInputs = {{
    {"a", "A", "South,Key:Space,Mouse:Left"},
    {"b", "B", "East,Mouse:Right"},
    {"one", "1", "West,Key:1"},
    {"two", "2", "North,Key:2"},
    {"plus", "+", "Start,Key:Return"},
    {"minus", "-", "Back,Key:Backspace"},
    {"home", "HOME", "Guide"},
    {"up", "UP", "DpadUp,Key:Up"},
    {"down", "DOWN", "DpadDown,Key:Down"},
    {"left", "LEFT", "DpadLeft,Key:Left"},
    {"right", "RIGHT", "DpadRight,Key:Right"},
    {"c", "C", "LeftShoulder,Key:Q"},
    {"z", "Z", "RightShoulder,LeftTrigger,Key:Left Shift"},
    {"shake_remote", "SHK R", "Key:F"},
    {"shake_nunchuk", "SHK N", "Key:R"},
    {"titan_special", "TITAN", "RightTrigger,Key:E"},
    {"recenter", "RECTR", "Mouse:Middle"},
    {"stick_up", "ST UP", "Key:W"},
    {"stick_down", "ST DN", "Key:S"},
    {"stick_left", "ST LT", "Key:A"},
    {"stick_right", "ST RT", "Key:D"},
}};

InputMap default_input_map() {
  InputMap map;
  // Faults in the built-in table are dropped here, so a misspelt default token shows up only as a
  // missing binding.
  std::vector<std::string> ignored;
  for (std::size_t i = 0; i < kWiiInputCount; ++i)
    map.bindings[i] = parse_tokens(kWiiInputs[i].tokens, ignored, kWiiInputs[i].key);
  return map;
}

// Works line by line on top of the defaults. When a key comes twice the later line replaces the
// whole list, while the faults of both lines stay.
InputMap parse_input_map(const std::string& text) {
  InputMap map = default_input_map();
  std::size_t start = 0;
  int number = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    // Counted before blank and comment lines are skipped, so the number in a fault is the real
    // line number in the file.
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    // Only the first = splits the line, so the value may hold one itself: "plus=Key:=" gives the
    // key "plus" and the value "Key:=".
    const auto eq = line.find('=');
    if (eq == std::string::npos) {
      map.faults.push_back("line " + std::to_string(number) + " has no =");
      continue;
    }
    const std::string key = line.substr(0, eq);
    const std::string value = line.substr(eq + 1);
    bool known = true;
    // The pointer and stick values are kept as written. Motion is on for exactly "true"; another
    // spelling such as "True" turns it off.
    if (key == "pointer") map.pointer = value;
    else if (key == "nunchuk_stick") map.nunchuk_stick = value;
    else if (key == "motion") map.motion = value == "true";
    else if (key == "gyro_invert_x" || key == "gyro_invert_y" || key == "motion_target" ||
             key == "motion_sensitivity" || key == "motion_invert_x" || key == "motion_invert_y") {
      // Motion and gyro need a controller's sensors; the stand-in only shows buttons.
    } else {
      known = false;
      for (std::size_t i = 0; i < kWiiInputCount; ++i)
        if (key == kWiiInputs[i].key) {
          // The default list is replaced even when no token is usable: "a=Bogus" leaves that input
          // with no source and adds one fault.
          map.bindings[i] = parse_tokens(value, map.faults, kWiiInputs[i].key);
          map.explicit_binding[i] = true;
          known = true;
        }
    }
    if (!known) map.faults.push_back("line " + std::to_string(number) + " names an unknown input \"" + key + "\"");
  }
  return map;
}

// Goes through the text again because the map has the defaults mixed in and no longer shows what
// the file wrote. A key given twice is counted and listed twice. With no bindings the line starts
// "0 bindings" and has no brackets.
std::string describe(const std::string& text, const InputMap& map) {
  std::string bound;
  std::size_t count = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    const auto eq = line.find('=');
    if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
    for (std::size_t i = 0; i < kWiiInputCount; ++i)
      if (line.compare(0, eq, kWiiInputs[i].key) == 0 && eq == std::strlen(kWiiInputs[i].key)) {
        bound += (count++ ? " " : "") + line;
      }
  }
  return std::to_string(count) + " bindings" + (count ? " (" + bound + ")" : "") + ", pointer=" + map.pointer +
         ", nunchuk_stick=" + map.nunchuk_stick + ", motion=" + (map.motion ? "true" : "false");
}

// An input is held as soon as one of its tokens is, whatever the device. A source that is null or
// zero adds nothing, so players without keyboard and mouse go through the same code.
std::array<bool, kWiiInputCount> held_inputs(const InputMap& map, const HeldSources& from) {
  std::array<bool, kWiiInputCount> held{};
  for (std::size_t i = 0; i < kWiiInputCount; ++i) {
    for (const Token& t : map.bindings[i]) {
      switch (t.kind) {
        case Token::Kind::Button:
          held[i] |= from.pad && SDL_GameControllerGetButton(from.pad, SDL_GameControllerButton(t.code));
          break;
        case Token::Kind::Trigger:
          // The comparison is strict: an axis value of 12000 is still released and 12001 is
          // pressed, out of a full travel of 32767.
          held[i] |= from.pad && SDL_GameControllerGetAxis(from.pad, SDL_GameControllerAxis(t.code)) > kTriggerThreshold;
          break;
        case Token::Kind::Key:
          // The scan code is the index, so keys must point to a full SDL keyboard state array.
          held[i] |= from.keys && from.keys[t.code];
          break;
        case Token::Kind::Mouse:
          // SDL numbers mouse buttons from 1 and its mask shifts by one less: the right button is
          // 3, which tests bit value 4.
          held[i] |= (from.mouse & SDL_BUTTON(t.code)) != 0;
          break;
      }
    }
  }
  return held;
}

}  // namespace standin
