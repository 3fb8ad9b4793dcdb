/*
 * Draws the status picture with filled and outlined rectangles only, text included, so it needs no
 * font or image files. draw_panel() picks one scale and offset for the target, and Canvas turns
 * layout units into pixels for every shape after that. Presenting the result is left to the
 * caller. The view supplies which rows exist and which boxes are lit; labels and box order come
 * from kWiiInputs.
 */
#include "panel.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace standin {

namespace {

// Each glyph is five rows of three pixels, '#' lit.
struct Glyph {
  char c;
  // Fifteen characters, left to right and then top to bottom: the glyph for A reads ".#.", "#.#",
  // "###", "#.#", "#.#".
  const char* rows;
};
constexpr Glyph kFont[] = {
    {'A', ".#.#.#####.##.#"}, {'B', "##.#.###.#.###."}, {'C', ".###..#..#...##"}, {'D', "##.#.##.##.###."},
    {'E', "####..##.#..###"}, {'F', "####..##.#..#.."}, {'G', ".###..#.##.#.##"}, {'H', "#.##.#####.##.#"},
    {'I', "###.#..#..#.###"}, {'J', "..#..#..##.#.#."}, {'K', "#.###.#..##.#.#"}, {'L', "#..#..#..#..###"},
    {'M', "#.########.##.#"}, {'N', "##.#.##.##.##.#"}, {'O', ".#.#.##.##.#.#."}, {'P', "##.#.###.#..#.."},
    {'Q', ".#.#.##.###..##"}, {'R', "##.#.###.#.##.#"}, {'S', ".###...#...###."}, {'T', "###.#..#..#..#."},
    {'U', "#.##.##.##.####"}, {'V', "#.##.##.##.#.#."}, {'W', "#.##.########.#"}, {'X', "#.##.#.#.#.##.#"},
    {'Y', "#.##.#.#..#..#."}, {'Z', "###..#.#.#..###"}, {'0', "####.##.##.####"}, {'1', ".#.##..#..#.###"},
    {'2', "##...#.#.#..###"}, {'3', "##...#.#...###."}, {'4', "#.##.####..#..#"}, {'5', "####..##...###."},
    {'6', ".###..####.####"}, {'7', "###..#.#..#..#."}, {'8', "####.#####.####"}, {'9', "####.####..###."},
    {'+', "....#.###.#...."}, {'-', "......###......"}, {':', "....#.....#...."}, {'.', ".............#."},
    {'/', "..#..#.#.#..#.."}, {'=', "...###...###..."}, {'_', "............###"},
};

// The cast to unsigned char is needed because toupper is undefined for negative values, which
// bytes outside ASCII can have. Null means the font has no such character.
const char* glyph_rows(char c) {
  c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const auto& g : kFont)
    if (g.c == c) return g.rows;
  return nullptr;
}

struct Canvas {
  SDL_Renderer* r;
  float scale;
  float ox, oy;

  // Sizes are cut to whole pixels but kept at 1 or more, so thin parts do not vanish when the
  // target is small: a width of 1 at scale 0.5 would otherwise become 0.
  SDL_Rect rect(float x, float y, float w, float h) const {
    return {int(ox + x * scale), int(oy + y * scale), std::max(1, int(w * scale)), std::max(1, int(h * scale))};
  }
  void fill(float x, float y, float w, float h, SDL_Color c) const {
    SDL_SetRenderDrawColor(r, c.r, c.g, c.b, 255);
    const SDL_Rect box = rect(x, y, w, h);
    SDL_RenderFillRect(r, &box);
  }
  void frame(float x, float y, float w, float h, SDL_Color c) const {
    SDL_SetRenderDrawColor(r, c.r, c.g, c.b, 255);
    const SDL_Rect box = rect(x, y, w, h);
    SDL_RenderDrawRect(r, &box);
  }
  // `px` is the size of one font pixel in layout units.
  void text(float x, float y, const std::string& s, float px, SDL_Color c) const {
    for (char ch : s) {
      // The length test keeps the loop from reading past a table entry that is too short; such a
      // glyph is left blank.
      if (const char* rows = glyph_rows(ch); rows && std::strlen(rows) == 15) {
        for (int i = 0; i < 15; ++i)
          if (rows[i] == '#') fill(x + float(i % 3) * px, y + float(i / 3) * px, px, px, c);
      }
      // Three columns and one of space, also for characters without a glyph, so the text after
      // them stays in place.
      x += 4 * px;
    }
  }
};

constexpr SDL_Color kBackground{18, 22, 34, 255};
constexpr SDL_Color kIdle{52, 60, 82, 255};
constexpr SDL_Color kHeld{96, 220, 120, 255};
constexpr SDL_Color kText{230, 232, 240, 255};
constexpr SDL_Color kDim{140, 148, 170, 255};
constexpr SDL_Color kHeldText{10, 30, 14, 255};

}  // namespace

// The smaller ratio wins so that the whole layout fits, and the rest is split evenly on both
// sides. A 1280 by 800 target gives a scale of 2 and bars of 40 pixels above and below.
void draw_panel(SDL_Renderer* renderer, int width, int height, const PanelView& view) {
  const float scale = std::min(float(width) / kPanelWidth, float(height) / kPanelHeight);
  const Canvas c{renderer, scale, (float(width) - kPanelWidth * scale) / 2, (float(height) - kPanelHeight * scale) / 2};
  SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
  SDL_RenderClear(renderer);
  c.fill(0, 0, kPanelWidth, kPanelHeight, kBackground);
  c.text(12, 10, "POGO NATIVE STAND-IN   F1 SAVE STATE   F11 FULLSCREEN", 2, kText);
  c.text(12, 30, view.status, 2, kDim);

  // Eleven boxes end at 44 + 11 * 52 - 4 = 612, inside the width of 640. The 21 inputs take two
  // lines, 48 high in a row of 70, and the fourth player's row ends at 308 of 360. Check these
  // sums when adding inputs or players.
  constexpr float kBoxW = 48, kBoxH = 22, kGap = 4, kLeft = 44, kRowH = 70, kTop = 50;
  constexpr std::size_t kPerLine = 11;
  for (std::size_t p = 0; p < kPlayers; ++p) {
    // An absent player leaves a gap; the rows below do not move up.
    if (!view.players[p]) continue;
    const float top = kTop + float(p) * kRowH;
    c.text(12, top + 4, "P" + std::to_string(p + 1), 2, kText);
    c.fill(12, top + 20, 20, 6, view.pad_connected[p] ? kHeld : kIdle);
    for (std::size_t i = 0; i < kWiiInputCount; ++i) {
      const float x = kLeft + float(i % kPerLine) * (kBoxW + kGap);
      const float y = top + float(i / kPerLine) * (kBoxH + kGap);
      const bool held = (*view.players[p])[i];
      c.fill(x, y, kBoxW, kBoxH, held ? kHeld : kIdle);
      c.frame(x, y, kBoxW, kBoxH, kDim);
      const std::string label = kWiiInputs[i].label;
      // Each character takes 8 units, less the 2 of space after the last. "SHK R" is 38 wide and
      // starts 5 units into its box of 48; a label of seven characters would be 54 and stick out.
      const float text_w = float(label.size()) * 8 - 2;
      c.text(x + (kBoxW - text_w) / 2, y + 6, label, 2, held ? kHeldText : kText);
    }
  }
}

}  // namespace standin
