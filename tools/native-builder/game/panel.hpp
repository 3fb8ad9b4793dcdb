// The picture the stand-in shows: per player, one box per Wii input, lit while held. Drawn with
// plain rectangles and a built-in 3x5 font, the same way into the window and into a thumbnail.
#pragma once

#include <SDL.h>

#include <array>
#include <optional>
#include <string>

#include "input_map.hpp"
#include "live_files.hpp"

namespace standin {

// The layout is designed at this size and scaled to fit whatever it is drawn into.
constexpr int kPanelWidth = 640;
constexpr int kPanelHeight = 360;

struct PanelView {
  std::array<std::optional<std::array<bool, kWiiInputCount>>, kPlayers> players;  // no row when empty
  std::array<bool, kPlayers> pad_connected{};
  std::string status;  // upper case; letters the font lacks are drawn as blanks
};

void draw_panel(SDL_Renderer* renderer, int width, int height, const PanelView& view);

}  // namespace standin
