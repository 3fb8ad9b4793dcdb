#include "testkit/demo.hpp"

#include <algorithm>
#include <cmath>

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

}  // namespace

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
  const auto archive = writers::write_archive({
      {"package\\cdd70a8c.p3d", frontend, 0xCDD70A8C},
      {"scripts\\frontend.txt", Buffer{'d', 'e', 'm', 'o', '\n'}, 0x00000010},
  });
  spec.files = {
      {"default.rcf", archive.bytes},
      {"readme.txt", Buffer{}},
  };
  const std::string readme = "Demo disc for Lumo Launcher tests. It holds no game.\n";
  spec.files[1].data.assign(readme.begin(), readme.end());
  return spec;
}

}  // namespace lumo::author
