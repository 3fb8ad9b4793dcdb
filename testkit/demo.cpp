#include "testkit/demo.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>
#include <string_view>

#include "testkit/writers.hpp"

namespace lumo::author {

namespace {

using writers::Bgra;
using writers::Buffer;

// Palette: 0 transparent, 1-192 an opaque gradient from `from` to `to`, 193-255 the same colours'
// middle at rising alpha for soft edges.
std::vector<Bgra> gradient_palette(Bgra from, Bgra to) {
  std::vector<Bgra> p(256, Bgra{0, 0, 0, 0});
  for (int i = 1; i <= 192; ++i) {
    const double t = (i - 1) / 191.0;
    Bgra c{};
    for (int k = 0; k < 3; ++k) c[k] = static_cast<unsigned char>(std::lround(from[k] + (to[k] - from[k]) * t));
    c[3] = 255;
    p[i] = c;
  }
  for (int i = 193; i < 256; ++i) {
    Bgra c = p[96];
    c[3] = static_cast<unsigned char>((i - 192) * 4);
    p[i] = c;
  }
  return p;
}

// A rounded badge: inside it the gradient runs left to right, its rim fades out.
Buffer badge_indices(int x0, int y0, int w, int h, int total_w, int total_h, double radius) {
  Buffer idx(static_cast<std::size_t>(w) * h, 0);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const double gx = x0 + x + 0.5, gy = y0 + y + 0.5;
      // Distance outside a rounded rectangle inset by `radius`.
      const double dx = std::max({radius - gx, gx - (total_w - radius), 0.0});
      const double dy = std::max({radius - gy, gy - (total_h - radius), 0.0});
      const double d = std::sqrt(dx * dx + dy * dy) - radius;
      unsigned char v = 0;
      if (d < -2.0) {
        v = static_cast<unsigned char>(1 + std::min(191.0, gx / total_w * 191.0));
      } else if (d < 2.0) {
        v = static_cast<unsigned char>(192 + std::clamp(std::lround((2.0 - d) / 4.0 * 63.0), 1l, 63l));
      }
      idx[static_cast<std::size_t>(y) * w + x] = v;
    }
  }
  return idx;
}

// A texture group covering one badge picture with `cols` tiles per row. Rows differ in height,
// as the game's own pictures do, since the reader starts a new row only where the height changes.
Buffer badge_group(const std::string& name, int tile_w, const std::vector<int>& row_heights, int cols, Bgra from,
                   Bgra to, double radius) {
  const auto palette = gradient_palette(from, to);
  int total_h = 0;
  for (int h : row_heights) total_h += h;
  std::vector<Buffer> textures;
  int y = 0;
  for (int h : row_heights) {
    for (int c = 0; c < cols; ++c) {
      auto indices = badge_indices(c * tile_w, y, tile_w, h, cols * tile_w, total_h, radius);
      textures.push_back(writers::texture_chunk(
          name + "_" + std::to_string(textures.size()),
          writers::image_chunk(static_cast<std::uint16_t>(tile_w), static_cast<std::uint16_t>(h), palette, indices)));
    }
    y += h;
  }
  return writers::texture_group(name, textures);
}

// 5 x 7 glyphs for the Wii button labels, one string per row.
struct Glyph {
  char label;
  std::array<const char*, 7> rows;
};
constexpr Glyph kGlyphs[] = {
    {'A', {".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
    {'B', {"####.", "#...#", "#...#", "####.", "#...#", "#...#", "####."}},
    {'C', {".###.", "#...#", "#....", "#....", "#....", "#...#", ".###."}},
    {'Z', {"#####", "....#", "...#.", "..#..", ".#...", "#....", "#####"}},
    {'1', {"..#..", ".##..", "..#..", "..#..", "..#..", "..#..", ".###."}},
    {'2', {".###.", "#...#", "....#", "...#.", "..#..", ".#...", "#####"}},
    {'+', {".....", "..#..", "..#..", "#####", "..#..", "..#..", "....."}},
    {'-', {".....", ".....", ".....", "#####", ".....", ".....", "....."}},
};

// One 32 x 32 Wii-button picture: a round button (B and Z square-ish, as on the remote and
// nunchuk) with its label drawn at twice the glyph size. Palette: 0 clear, 1 face, 2 rim, 3 label.
Buffer wii_button_image(char label, bool square) {
  const std::vector<Bgra> palette = {Bgra{0, 0, 0, 0}, Bgra{0xF4, 0xF2, 0xF0, 0xFF}, Bgra{0x90, 0x88, 0x80, 0xFF},
                                     Bgra{0x40, 0x30, 0x28, 0xFF}};
  Buffer idx(32 * 32, 0);
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      const double dx = x + 0.5 - 16, dy = y + 0.5 - 16;
      const double d = square ? std::max(std::abs(dx), std::abs(dy)) : std::sqrt(dx * dx + dy * dy);
      idx[static_cast<std::size_t>(y) * 32 + x] = d < 12.5 ? 1 : d < 15 ? 2 : 0;
    }
  }
  for (const auto& g : kGlyphs) {
    if (g.label != label) continue;
    for (int r = 0; r < 7; ++r) {
      for (int c = 0; c < 5; ++c) {
        if (g.rows[r][c] != '#') continue;
        for (int k = 0; k < 4; ++k) idx[static_cast<std::size_t>(9 + r * 2 + k / 2) * 32 + 11 + c * 2 + k % 2] = 3;
      }
    }
  }
  return writers::image_chunk(32, 32, palette, idx);
}

}  // namespace

Buffer action_font_package() {
  // Texture 10 + i pictures the Wii input at pack position i: a, 2, B, Z, -, +, C, 1.
  constexpr std::pair<char, bool> kButtons[] = {{'A', false}, {'2', false}, {'B', true}, {'Z', true},
                                                {'-', false}, {'+', false}, {'C', false}, {'1', false}};
  std::vector<Buffer> top = {writers::chunk(0x00007000, Buffer(16, 0), {})};
  for (std::size_t i = 0; i < std::size(kButtons); ++i) {
    top.push_back(writers::texture_chunk("Harbor_final_48_texture_" + std::to_string(10 + i),
                                         wii_button_image(kButtons[i].first, kButtons[i].second)));
  }
  return writers::package(top);
}

namespace {

// Writes the script's byte structures: records are a marker, a big-endian name length, the name
// padded to four bytes, then the payload.
struct ScriptWriter {
  Buffer b;
  void bytes(std::initializer_list<unsigned char> v) { b.insert(b.end(), v); }
  void text(std::string_view t) { b.insert(b.end(), t.begin(), t.end()); }
  void be32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(v >> (24 - 8 * i)));
  }
  void zeros(std::size_t n) { b.insert(b.end(), n, 0); }
  void record(std::initializer_list<unsigned char> marker, std::string_view name) {
    bytes(marker);
    be32(static_cast<std::uint32_t>(name.size()));
    text(name);
    zeros((4 - name.size() % 4) % 4);
  }
  // A definition with its 32-byte payload.
  void definition(std::string_view name, std::uint32_t id) {
    record({0x83, 0xA9, 0x36, 0x33}, name);
    be32(id);
    zeros(28);
  }
  // A reference: its value, then a block of 16 body bytes: 8 of `body` (12 long), its target, 4 more.
  void reference(std::string_view name, std::uint32_t value, std::string_view body, std::uint32_t target = 0) {
    record({0xBC, 0x27, 0x35, 0x9D}, name);
    be32(value);
    bytes({0x0A, 0x87, 0x0F, 0x46});
    be32(16);
    zeros(4);
    text(body.substr(0, 8));
    be32(target);
    text(body.substr(8, 4));
  }
  void level_start() {
    text("StartLevelByName");
    bytes({0x00, 0x04, 0x03, 0x00, 0x00, 0x00});
    text("L0");
    zeros(1);
  }
};

// What leads to the licence screen, and the demo's value the boot flow names.
constexpr std::uint32_t kLicenceValue = 0x4C1C0DE5;
constexpr std::uint32_t kDemoValue = 0x0DE30F0D;

}  // namespace

Buffer frontend_script() {
  ScriptWriter w;
  w.bytes({0x00, 0x00, 0x00, 0x01});
  w.bytes({0x1B, 0x4C, 0x75, 0x61, 0x51, 0x01, 0x04, 0x04});
  w.text("@Frontend.lua");
  w.zeros(3);
  for (int i = 0; i < 5; ++i) {
    w.level_start();
    w.zeros(3);
  }
  // An ExitToLevel before the title screen, which the rewiring must not take.
  w.definition("Boot", 0x00000B00);
  w.reference("ExitToLevel", 0x10000001, "boot-levelqk");
  w.definition("LoadPersistentPostBootUp", 0x00000B01);
  w.reference("ExitTitleScreen", 0x20000001, "title-exit-1");
  w.reference("ShowLicense", 0x20000003, "show-license", kLicenceValue);
  w.bytes({0xE8, 0xCB, 0x72, 0x1B, 0x00, 0x00, 0x00, 0x04});
  w.text("Demo");
  w.be32(kDemoValue);
  w.reference("ExitTitleScreen", 0x20000002, "title-exit-2");
  w.definition("TitleScreen", 0x00000B02);
  w.reference("ExitToLevel", 0x30000001, "enter-level!");
  w.definition("LicenseScreen", 0x00000B03);
  w.reference("LicenseDone", kLicenceValue, "licence-done");
  w.definition("Credits", 0x00000B04);
  w.reference("BackToLicense", 0x40000001, "back-licence", kLicenceValue);
  w.zeros(8);
  return w.b;
}

std::vector<writers::ArchiveEntry> episode_members() {
  std::vector<writers::ArchiveEntry> members = {{"fighttrees\\Frontend.bfig", frontend_script(), 0xF4E9B1A0}};
  for (std::uint32_t i = 0; i < 10; ++i) {
    const std::string area = "L" + std::to_string(i);
    members.push_back({"levels\\" + area + "\\LevelPackages.p3d",
                       writers::package({writers::chunk(0x00007000, Buffer(16, static_cast<unsigned char>(i)), {})}),
                       0x1E7E1000 + i});
  }
  return members;
}

DiscSpec demo_spec() {
  DiscSpec spec;
  spec.id = "SKQP4Z";
  spec.title = "Pogo: Lumo Quest";
  spec.dol = sample_dol(0xD3E0);
  // Title: two rows of six 96-wide tiles, 80 and 48 high (576 x 128); subtitle: four 96 x 48 tiles.
  const Buffer frontend = writers::package({
      writers::chunk(0x00007000, Buffer(16, 0), {}),
      badge_group("Pogo_Title_ENG.tga", 96, {80, 48}, 6, Bgra{0xFF, 0x6B, 0x9B, 0}, Bgra{0xE8, 0xD8, 0x4F, 0}, 40.0),
      badge_group("Pogo_Subtitle_ENG.tga", 96, {48}, 4, Bgra{0x3C, 0xB4, 0xFF, 0}, Bgra{0x3C, 0x6C, 0xF8, 0}, 20.0),
  });
  std::vector<writers::ArchiveEntry> members = {
      {"package\\cdd70a8c.p3d", frontend, 0xCDD70A8C},
      {"package\\b4c85fe7.p3d", action_font_package(), 0xB4C85FE7},
      {"scripts\\frontend.txt", Buffer{'d', 'e', 'm', 'o', '\n'}, 0x00000010},
  };
  for (auto& member : episode_members()) members.push_back(std::move(member));
  const auto archive = writers::write_archive(members);
  spec.files = {
      {"default.rcf", archive.bytes},
      {"readme.txt", Buffer{}},
  };
  const std::string readme = "Demo disc for Lumo Launcher tests. It holds no game.\n";
  spec.files[1].data.assign(readme.begin(), readme.end());
  spec.files.push_back({"sound.rcf", demo_sound_archive()});
  return spec;
}

}  // namespace lumo::author
