// Save states in KSTR_STATE_DIR: <id>.kstate, <id>.json (the metadata the launcher lists) and
// <id>.bmp (a thumbnail of the picture at the moment of saving).
#pragma once

#include <SDL.h>

#include <string>

#include "panel.hpp"

namespace standin {

struct SavedState {
  std::string id;
  std::string error;  // empty when saved
};

// `picture` is the frame to keep as thumbnail, in any pixel format and size; `body` is what the
// state itself remembers.
SavedState save_state(SDL_Surface* picture, const std::string& note, const std::string& body);
// Prints "[SaveState] saved <id>" or the reason it could not save.
void report(const SavedState& saved);

// Draws the panel without a window, for a save state written by a headless scenario.
SDL_Surface* draw_offscreen(const PanelView& view);

// Reads the state KSTR_LOAD_STATE names, when it names one, and says what it found.
void load_requested_state();

}  // namespace standin
