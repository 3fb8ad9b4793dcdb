/*
 * Builds small chunk packages in memory, damages some of them at chosen byte offsets, and checks
 * what read_texture_group makes of them: tile pixels, tile positions or an exact error text.
 * Further tests hand small solid pictures to compose_layers and check blending, cropping and
 * clipping. The two halves share no state. The damage offsets rest on a 12-byte chunk header whose
 * last four bytes hold the total size, so a change to that layout means changing them too.
 */
#include <gtest/gtest.h>

#include "formats/chunk_package.hpp"
#include "formats/compose.hpp"
#include "testkit/writers.hpp"

namespace lumo {
namespace {

using namespace writers;

const std::string kTitle = "Pogo_Title_ENG.tga";

std::vector<Buffer> tiles(int count, std::uint16_t w, std::uint16_t h, Bgra colour = {10, 20, 30, 255}) {
  std::vector<Buffer> out;
  for (int i = 0; i < count; ++i) out.push_back(texture_chunk("t" + std::to_string(i), solid_image(w, h, colour)));
  return out;
}

TEST(TextureGroup, DecodesBgraPaletteToRgba) {
  // Six indices fill the 3 by 2 image row by row. Palette entry 0 is stored as blue 1, green 2,
  // red 3, alpha 4, so its pixels must come out as 3, 2, 1, 4.
  Buffer indices = {0, 1, 2, 1, 0, 2};
  auto pkg = package({texture_group(kTitle, {texture_chunk("a", image_chunk(3, 2,
                                                                            {{1, 2, 3, 4}, {10, 20, 30, 40}, {0, 0, 255, 255}},
                                                                            indices))})});
  auto layout = formats::read_texture_group(pkg, kTitle);
  ASSERT_TRUE(layout) << layout.error();
  ASSERT_EQ(layout->tiles.size(), 1u);
  const auto& t = layout->tiles[0].tile;
  EXPECT_EQ(t.width, 3u);
  EXPECT_EQ(t.height, 2u);
  EXPECT_EQ(t.rgba, (std::vector<unsigned char>{3, 2, 1, 4, 30, 20, 10, 40, 255, 0, 0, 255,
                                                  30, 20, 10, 40, 3, 2, 1, 4, 255, 0, 0, 255}));
}

TEST(TextureGroup, SixPlusTwoTileLayout) {
  auto children = tiles(6, 256, 128);
  auto small = tiles(2, 256, 64);
  children.insert(children.end(), small.begin(), small.end());
  // A child of another type between textures is skipped.
  children.insert(children.begin() + 3, chunk(0x12345, Buffer(5, 7), {}));
  auto pkg = package({chunk(0x1000, {}, {}), texture_group(kTitle, children)});
  auto layout = formats::read_texture_group(pkg, kTitle);
  ASSERT_TRUE(layout) << layout.error();
  // Six tiles of 256 give 1536 across, and the row heights 128 and 64 add up to 192. The child of
  // another type must not take up a tile position.
  EXPECT_EQ(layout->width, 1536u);
  EXPECT_EQ(layout->height, 192u);
  ASSERT_EQ(layout->tiles.size(), 8u);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(layout->tiles[i].x, 256 * i);
    EXPECT_EQ(layout->tiles[i].y, 0);
  }
  EXPECT_EQ(layout->tiles[6].x, 0);
  EXPECT_EQ(layout->tiles[6].y, 128);
  EXPECT_EQ(layout->tiles[7].x, 256);
  EXPECT_EQ(layout->tiles[7].y, 128);
}

TEST(TextureGroup, NameMatching) {
  auto one = tiles(1, 4, 4);
  auto extra_chars = package({texture_group(kTitle + "x", one)});
  auto r = formats::read_texture_group(extra_chars, kTitle);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "The frontend package has no Pogo_Title_ENG.tga texture group.");

  auto extra_zeros = package({texture_group(kTitle, one, 3)});
  EXPECT_TRUE(formats::read_texture_group(extra_zeros, kTitle));

  auto other_case = package({texture_group("pogo_title_eng.tga", one)});
  EXPECT_FALSE(formats::read_texture_group(other_case, kTitle));

  // The same group one level further down gives the missing-group message, so only the package's
  // direct children may match.
  auto nested = package({chunk(0x2000, {}, {texture_group(kTitle, one)})});
  auto n = formats::read_texture_group(nested, kTitle);
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error(), "The frontend package has no Pogo_Title_ENG.tga texture group.");
}

TEST(TextureGroup, DamagedPackagesGiveTheirMessages) {
  auto good_tile = tiles(1, 4, 4)[0];
  struct Case {
    const char* name;
    Buffer pkg;
    std::string message;
  };
  Buffer bad_top = package({texture_group(kTitle, {good_tile})});
  put_le32(bad_top, 12 + 8, 8);  // total size below 12
  Buffer past_end = package({texture_group(kTitle, {good_tile})});
  // The group starts at byte 12, so a total size equal to the whole package makes it end 12 bytes
  // too late.
  put_le32(past_end, 12 + 8, static_cast<std::uint32_t>(past_end.size()));
  Buffer bad_child = package({texture_group(kTitle, {good_tile})});
  // Steps over the package header, the group header and the group's name field to reach the first
  // tile, then gives that tile a total size of 4, less than its own 12-byte header.
  put_le32(bad_child, 12 + 12 + name_field(kTitle).size() + 8, 4);
  Buffer cut = package({texture_group(kTitle, {good_tile})});
  cut.resize(6);

  std::vector<Case> cases = {
      {"width 0", package({texture_group(kTitle, {texture_chunk("a", solid_image(0, 4, {1, 1, 1, 255}))})}),
       "Unexpected title texture layout."},
      {"width 1025", package({texture_group(kTitle, {texture_chunk("a", solid_image(1025, 1, {1, 1, 1, 255}))})}),
       "Unexpected title texture layout."},
      {"height 1025", package({texture_group(kTitle, {texture_chunk("a", solid_image(1, 1025, {1, 1, 1, 255}))})}),
       "Unexpected title texture layout."},
      {"no image chunk", package({texture_group(kTitle, {chunk(0x19001, name_field("a"), {chunk(0x19003, {}, {})})})}),
       "A title texture has no image chunk."},
      {"empty group", package({texture_group(kTitle, {chunk(0x4444, {}, {})})}), "A title texture group is empty."},
      {"invalid top-level chunk", bad_top, "Invalid chunk in the frontend package."},
      {"top-level chunk past the end", past_end, "Invalid chunk in the frontend package."},
      {"invalid child", bad_child, "Invalid child in a title texture group."},
      {"cut in a header read", cut, "Truncated frontend package."},
      {"empty bytes", Buffer{}, "Truncated frontend package."},
  };
  // Pixel indices that run past the image chunk's end.
  Buffer short_pixels = solid_image(8, 8, {1, 1, 1, 255});
  // Only the declared size shrinks by one; the last index byte is still in the buffer. The reader
  // must therefore measure against the image chunk's end and not the end of the package.
  put_le32(short_pixels, 8, static_cast<std::uint32_t>(short_pixels.size() - 1));
  cases.push_back({"pixels past the image", package({texture_group(kTitle, {texture_chunk("a", short_pixels)})}),
                   "Unexpected title texture layout."});
  for (const auto& c : cases) {
    auto r = formats::read_texture_group(c.pkg, kTitle);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.message) << c.name;
  }
  EXPECT_EQ(formats::read_u32_at(Buffer{1, 2, 3}, 0).error(), "Truncated frontend package.");
  EXPECT_EQ(*formats::read_u16_at(Buffer{1, 2, 3}, 1), 0x0302);
  // With 64-bit arithmetic this offset plus 4 wraps round to 3, which would pass a plain "end is
  // within 4 bytes" test.
  EXPECT_FALSE(formats::read_u32_at(Buffer{1, 2, 3, 4}, ~std::uint64_t{0}));
}

formats::Picture solid(std::uint32_t w, std::uint32_t h, std::array<unsigned char, 4> rgba) {
  formats::Picture p{w, h, {}};
  for (std::uint32_t i = 0; i < w * h; ++i) p.rgba.insert(p.rgba.end(), rgba.begin(), rgba.end());
  return p;
}

TEST(ComposeLayers, AlphaRulesAndCrop) {
  auto base = solid(4, 4, {200, 100, 50, 255});
  auto clear = solid(4, 4, {1, 2, 3, 0});
  auto opaque = solid(2, 2, {0, 0, 255, 255});
  auto half = solid(1, 1, {255, 255, 255, 128});
  // Layers are drawn in array order and hold pointers, so the pictures must outlive the call. The
  // visible pixels span (1,1) to (4,4) of the canvas and the crop moves them to the origin:
  // px(1,1) below is canvas (2,2), where the opaque square starts.
  formats::Layer layers[] = {{&base, 1, 1}, {&clear, 1, 1}, {&opaque, 2, 2}, {&half, 1, 1}};
  auto p = formats::compose_layers(8, 8, layers);
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->width, 4u);
  EXPECT_EQ(p->height, 4u);
  auto px = [&](int x, int y) {
    const auto* c = &p->rgba[(y * 4 + x) * 4];
    return std::vector<int>{c[0], c[1], c[2], c[3]};
  };
  EXPECT_EQ(px(3, 3), (std::vector<int>{200, 100, 50, 255})) << "alpha 0 leaves the canvas unchanged";
  EXPECT_EQ(px(1, 1), (std::vector<int>{0, 0, 255, 255})) << "alpha 255 replaces";
  // 128/255 white over opaque (200,100,50): 200*(1-a)+255*a.
  EXPECT_EQ(px(0, 0), (std::vector<int>{228, 178, 153, 255}));

  // Alpha 8 is still too faint to count as visible, so the crop finds nothing to keep.
  auto faint = solid(3, 3, {255, 255, 255, 8});
  formats::Layer faint_layer[] = {{&faint, 0, 0}};
  auto empty = formats::compose_layers(3, 3, faint_layer);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "The disc's title logo is empty.");
  EXPECT_EQ(formats::compose_layers(0, 5, {}).error(), "The disc's title logo is empty.");
  // The product is 2^40 pixels, which would be 0 in 32 bits. With no layers given, the size error
  // must also come before the one for an empty logo.
  EXPECT_EQ(formats::compose_layers(1u << 20, 1u << 20, {}).error(), "The disc's title logo is too large.");

  // Off-canvas pixels are clipped; a lone semi-transparent pixel keeps its colour.
  auto dot = solid(1, 1, {10, 20, 30, 100});
  // Of the first 2 by 2 square only its lower right pixel lands, at (0,0), and the last square
  // misses the canvas entirely. With the dot at (5,5) the crop keeps all 6 by 6 pixels.
  formats::Layer clipped[] = {{&opaque, -1, -1}, {&dot, 5, 5}, {&opaque, 9, 9}};
  auto c = formats::compose_layers(6, 6, clipped);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->width, 6u);
  EXPECT_EQ(c->height, 6u);
  const auto* last = &c->rgba[(5 * 6 + 5) * 4];
  EXPECT_EQ((std::vector<int>{last[0], last[1], last[2], last[3]}), (std::vector<int>{10, 20, 30, 100}));
}

}  // namespace
}  // namespace lumo
