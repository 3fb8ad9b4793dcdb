// The input-map files (input-map.txt for player 1, controller-<slot>.txt per player): which
// controller buttons, keys and mouse buttons hold each Wii input.
#pragma once

#include <SDL.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace standin {

constexpr std::size_t kWiiInputCount = 21;

struct WiiInput {
  const char* key;      // as written in the file
  const char* label;    // as drawn in the window
  const char* tokens;   // the built-in default binding
};
extern const std::array<WiiInput, kWiiInputCount> kWiiInputs;

struct Token {
  enum class Kind { Button, Trigger, Key, Mouse } kind;
  int code;  // SDL_GameControllerButton, SDL_GameControllerAxis, SDL_Scancode or SDL mouse button
};

struct InputMap {
  std::array<std::vector<Token>, kWiiInputCount> bindings;  // defaults filled in
  std::array<bool, kWiiInputCount> explicit_binding{};
  std::string pointer = "auto";
  std::string nunchuk_stick = "left";
  bool motion = false;
  std::vector<std::string> faults;  // lines and tokens we could not use
};

InputMap default_input_map();
// Reads the file's text; unknown lines and tokens are noted in `faults` and skipped.
InputMap parse_input_map(const std::string& text);
// One line describing the map for the log: its explicit bindings and the pointer and stick choices.
std::string describe(const std::string& text, const InputMap& map);

struct HeldSources {
  const Uint8* keys = nullptr;  // keyboard state, player 1 only
  Uint32 mouse = 0;             // mouse buttons, player 1 only
  SDL_GameController* pad = nullptr;
};
std::array<bool, kWiiInputCount> held_inputs(const InputMap& map, const HeldSources& from);

}  // namespace standin
