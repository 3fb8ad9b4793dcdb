/*
 * Checks how a font package's eight button pictures and a table of PNG icons become one prompt
 * pack, first in memory and then through files on disk. Small builders make textures whose right
 * pixels can be worked out by hand, pack them into a package, and cut single pictures back out of
 * the finished pack for comparison. Icons are decoded with libpng directly, so a mistake in the
 * project's own PNG reader cannot hide itself. The later cases write an archive into a temporary
 * game folder, run the whole build, and compare its error text and what is left in the profile
 * folder.
 */
#include <gtest/gtest.h>
#include <png.h>

#include <map>
#include <set>

#include "launch/prompt_pack.hpp"
#include "formats/png.hpp"
#include "testkit/author.hpp"
#include "testkit/demo.hpp"
#include "testkit/temp_home.hpp"
#include "testkit/writers.hpp"

namespace lumo {
namespace {

using namespace writers;
using controls::Controls;
using launch::PromptIcon;
using launch::PromptImage;

const std::string kPrefix = "Harbor_final_48_texture_";

// Texture 10 + slot's palette and indices differ per slot, and every channel differs, so a swapped
// channel, a flipped row or a wrong slot shows.
std::vector<Bgra> slot_palette(int slot) {
  // The four values are stored blue, green, red, alpha. Entry 37 of slot 0 is 37, 218, 0x25 ^ 0x5A
  // = 127, and 37 | 1 = 37. Only the red value depends on the slot. Alpha is odd, so it is never
  // zero.
  std::vector<Bgra> p(256);
  for (int k = 0; k < 256; ++k) {
    p[k] = Bgra{static_cast<unsigned char>(k), static_cast<unsigned char>(255 - k),
                static_cast<unsigned char>(k ^ 0x5A ^ slot), static_cast<unsigned char>(k | 1)};
  }
  return p;
}
Buffer slot_indices(int slot) {
  // The step 37 is odd, so any 256 pixels in a row use every palette entry once and the whole
  // picture uses each four times. One row down adds 32 * 37 = 1184, which is 160 modulo 256, so
  // the rows repeat only after eight. A vertical flip swaps rows an odd distance apart and
  // therefore always changes the picture.
  Buffer idx(32 * 32);
  for (std::size_t i = 0; i < idx.size(); ++i) idx[i] = static_cast<unsigned char>(i * 37 + slot * 11);
  return idx;
}
// What the pack must hold for that slot, worked out here from the palette and indices.
PromptImage expected_native(int slot) {
  const auto p = slot_palette(slot);
  const auto idx = slot_indices(slot);
  PromptImage out;
  for (std::size_t i = 0; i < idx.size(); ++i) {
    const Bgra e = p[idx[i]];
    // Swaps blue and red, because the palette is BGRA and the pack is RGBA. Pixel 1 of slot 0 has
    // index 37 and must come out as 127, 218, 37, 37.
    out[i * 4] = e[2], out[i * 4 + 1] = e[1], out[i * 4 + 2] = e[0], out[i * 4 + 3] = e[3];
  }
  return out;
}

// Slot 0 is named with the suffix 10 and slot 7 with 17. An empty image argument stands for the
// slot's correct 32 x 32 picture, so a case that wants a damaged image has to pass a non-empty
// chunk.
Buffer prompt_texture(int slot, Buffer image = {}) {
  if (image.empty()) image = image_chunk(32, 32, slot_palette(slot), slot_indices(slot));
  return texture_chunk(kPrefix + std::to_string(10 + slot), image);
}
// The element at index i is the texture for slot i. The bad-package cases rely on this order when
// they replace or erase one by index.
std::vector<Buffer> all_textures() {
  std::vector<Buffer> t;
  for (int i = 0; i < 8; ++i) t.push_back(prompt_texture(i));
  return t;
}
// Nested the way the game's packages nest: a leading chunk, then a group holding the textures.
Buffer font(std::vector<Buffer> textures) {
  // The leading chunk has a 12-byte header and 16 bytes of data, so it is 28 bytes long. It starts
  // at byte 12, straight after the package's own header, and the group follows at byte 40. Cases
  // that patch bytes by offset depend on these positions.
  return package({chunk(0x00007000, Buffer(16, 0), {}), chunk(0x00019005, name_field("Harbor_final_48"), textures)});
}

Buffer png_of(std::uint32_t w, std::uint32_t h, const Buffer& rgba) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  img.width = w;
  img.height = h;
  img.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // With no output buffer libpng only reports the size needed, and the second call writes into a
  // buffer of that size. These checks are EXPECT and not ASSERT because gtest allows ASSERT only
  // in functions that return void.
  EXPECT_TRUE(png_image_write_to_memory(&img, nullptr, &size, 0, rgba.data(), 0, nullptr));
  Buffer out(size);
  EXPECT_TRUE(png_image_write_to_memory(&img, out.data(), &size, 0, rgba.data(), 0, nullptr));
  out.resize(size);
  return out;
}
// A 32 x 32 icon with a pattern of its own; decoded independently with libpng's own reader.
PromptImage libpng_decode(const Buffer& png) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  EXPECT_TRUE(png_image_begin_read_from_memory(&img, png.data(), png.size()));
  // The format is set between the two read calls: the first call fills it in from the file, and
  // the value present at the second decides what libpng converts the pixels to.
  img.format = PNG_FORMAT_RGBA;
  PromptImage out{};
  EXPECT_EQ(PNG_IMAGE_SIZE(img), out.size());
  EXPECT_TRUE(png_image_finish_read(&img, nullptr, out.data(), 0, nullptr));
  return out;
}
// Red follows the column, green the row and blue the seed, so a mirrored picture or the icon of
// another key does not compare equal. Alpha runs from 255 down to 224 across a row, which shows
// whether it is carried over.
Buffer icon_png(int seed) {
  Buffer rgba(32 * 32 * 4);
  for (std::size_t y = 0; y < 32; ++y) {
    for (std::size_t x = 0; x < 32; ++x) {
      unsigned char* px = &rgba[(y * 32 + x) * 4];
      px[0] = static_cast<unsigned char>(x * 8), px[1] = static_cast<unsigned char>(y * 8);
      px[2] = static_cast<unsigned char>(seed), px[3] = static_cast<unsigned char>(255 - x);
    }
  }
  return png_of(32, 32, rgba);
}

// Icons for the keys the cases below name, each with its own pattern.
struct Icons {
  std::vector<std::pair<std::string, std::string>> names = {
      {"xbox", "South"},         {"xbox", "RightShoulder"},     {"xbox", "LeftTrigger"},   {"playstation", "South"},
      {"playstation", "RightShoulder"}, {"playstation", "LeftTrigger"}, {"kbm", "Key_Space"}, {"kbm", "Key_Left_Shift"},
      {"kbm", "Key_F13"},        {"kbm", "Key_Q"},              {"kbm", "Mouse_Left"},     {"kbm", "Key_Keypad_Divide"}};
  std::vector<Buffer> pngs;
  std::vector<PromptIcon> table;
  Icons() {
    // The twelve seeds run from 3 to 11 * 17 + 3 = 190, so each fits in a byte without wrapping
    // and no two icons share a blue value. The table is filled in a second loop, once every
    // element of pngs has its final place.
    for (std::size_t i = 0; i < names.size(); ++i) pngs.push_back(icon_png(static_cast<int>(i) * 17 + 3));
    for (std::size_t i = 0; i < names.size(); ++i) table.push_back({names[i].first, names[i].second, pngs[i]});
  }
  // Gives the expected pixels of one icon. An unknown pair fails the test instead of quietly
  // comparing against a blank picture.
  PromptImage image(const std::string& family, const std::string& key) const {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == std::pair(family, key)) return libpng_decode(pngs[i]);
    }
    ADD_FAILURE() << "no icon " << family << " " << key;
    return {};
  }
};

// After an 8-byte signature the pack holds four pictures of 32 * 32 * 4 = 4096 bytes for each
// position: the native one, then xbox, playstation and kbm. Position 3, slot 2 is picture 14 and
// starts at 8 + 14 * 4096 = 57352. Nothing here checks the range, so the pack must have its full
// size of 8 + 32 * 4096 = 131080 bytes.
PromptImage pack_image(const std::vector<unsigned char>& pack, std::size_t position, std::size_t family_slot) {
  PromptImage out;
  std::copy_n(pack.begin() + static_cast<std::ptrdiff_t>(8 + 4096 * (4 * position + family_slot)), 4096, out.begin());
  return out;
}

// Returns an empty vector when the pack cannot be rendered. Callers assert the size before cutting
// pictures out, which ends the test there.
std::vector<unsigned char> render(const Controls& c, const Icons& icons) {
  auto native = launch::read_native_prompts(font(all_textures()));
  EXPECT_TRUE(native) << native.error();
  auto pack = launch::render_prompt_pack(*native, c, icons.table);
  EXPECT_TRUE(pack) << pack.error();
  return pack ? *pack : std::vector<unsigned char>{};
}

TEST(PromptPack, DefaultBindingsPickTheirIconsAndTheLayoutMatchesIndependentDecodes) {
  const Icons icons;
  const auto pack = render(Controls{}, icons);
  ASSERT_EQ(pack.size(), 131080u);
  EXPECT_EQ(std::string(pack.begin(), pack.begin() + 8), "LQPRMT01");
  // Slot 0 of each position has to stay the native picture, whatever the bindings and icons are.
  for (std::size_t pos = 0; pos < 8; ++pos) {
    SCOPED_TRACE(pos);
    EXPECT_EQ(pack_image(pack, pos, 0), expected_native(static_cast<int>(pos)));
  }
  // a: South, South, Key_Space.  z (position 3): RightShoulder before LeftTrigger, Key_Left_Shift.
  EXPECT_EQ(pack_image(pack, 0, 1), icons.image("xbox", "South"));
  EXPECT_EQ(pack_image(pack, 0, 2), icons.image("playstation", "South"));
  EXPECT_EQ(pack_image(pack, 0, 3), icons.image("kbm", "Key_Space"));
  EXPECT_EQ(pack_image(pack, 3, 1), icons.image("xbox", "RightShoulder"));
  EXPECT_EQ(pack_image(pack, 3, 2), icons.image("playstation", "RightShoulder"));
  EXPECT_EQ(pack_image(pack, 3, 3), icons.image("kbm", "Key_Left_Shift"));
  // two (position 1): North and Key:2 have no icon here, so the native picture fills in.
  for (std::size_t f = 1; f < 4; ++f) EXPECT_EQ(pack_image(pack, 1, f), expected_native(1));
}

// Each family walks the binding's tokens on its own. For "Key:Foo,LeftTrigger,Key:Q" the
// controller families pass over the key and take LeftTrigger, while kbm finds no icon for Foo,
// cannot use LeftTrigger and ends at Key_Q. A family that reaches the end without an icon keeps
// the native picture.
TEST(PromptPack, FamilyImageFollowsTheFirstTokenWithAnIcon) {
  const Icons icons;
  struct Case {
    const char* name;
    std::string binding;          // for input b, position 2
    std::string xbox, playstation, kbm;  // icon key, or "" for the native picture
  };
  const Case cases[] = {
      {"F13 key", "Key:F13", "", "", "Key_F13"},
      {"lower-case key name", "Key:left shift", "", "", "Key_Left_Shift"},
      {"key without icon falls through", "Key:Foo,LeftTrigger,Key:Q", "LeftTrigger", "LeftTrigger", "Key_Q"},
      {"keypad punctuation", "Key:Keypad /", "", "", "Key_Keypad_Divide"},
      {"mouse button", "Mouse:Left,South", "South", "South", "Mouse_Left"},
      {"explicitly unbound", "", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Controls controls;
    // Only input b is changed, and its pictures are at position 2, so that is the one position
    // compared below.
    controls.bindings["b"] = c.binding;
    const auto pack = render(controls, icons);
    ASSERT_EQ(pack.size(), 131080u);
    EXPECT_EQ(pack_image(pack, 2, 0), expected_native(2));
    // The order must match kPromptFamilies, since the same index picks the family name. The pack
    // slot is f + 1 because slot 0 belongs to the native picture.
    const std::string keys[] = {c.xbox, c.playstation, c.kbm};
    for (std::size_t f = 0; f < 3; ++f) {
      const std::string family(launch::kPromptFamilies[f]);
      EXPECT_EQ(pack_image(pack, 2, f + 1), keys[f].empty() ? expected_native(2) : icons.image(family, keys[f]))
          << family;
    }
  }
}

// An empty key means the token is not for that family: controller families refuse Key: and Mouse:
// tokens, and kbm refuses bare button names. Punctuation is spelled out, spaces become underscores
// and letter case is kept, so "Key:a" gives "Key_a". Matching "Key:left shift" to Key_Left_Shift
// is therefore left to the icon lookup.
TEST(PromptPack, IconKeysForEachFamily) {
  struct Case {
    const char* family;
    const char* token;
    const char* key;
  };
  const Case cases[] = {
      {"xbox", "South", "South"},           {"xbox", "Key:Space", ""},          {"playstation", "Mouse:Left", ""},
      {"kbm", "South", ""},                 {"kbm", "Key:'", "Key_Quote"},      {"kbm", "Key:`", "Key_Backquote"},
      {"kbm", "Key:\\", "Key_Backslash"},   {"kbm", "Key:[", "Key_LeftBracket"}, {"kbm", "Key:=", "Key_Equals"},
      {"kbm", "Key:Keypad *", "Key_Keypad_Multiply"}, {"kbm", "Key:Keypad Enter", "Key_Keypad_Enter"},
      {"kbm", "Key:Left Shift", "Key_Left_Shift"}, {"kbm", "Key:a", "Key_a"}, {"kbm", "Mouse:X1", "Mouse_X1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.family) + " " + c.token);
    EXPECT_EQ(launch::prompt_icon_key(c.family, c.token), c.key);
  }
}

TEST(PromptPack, BadReplacementIconsStopTheBuild) {
  // This one is a valid PNG, so it gets through decoding and fails on its size alone.
  const Buffer small = png_of(16, 16, Buffer(16 * 16 * 4, 9));
  const Buffer broken = {0x89, 'P', 'N', 'G', 1, 2, 3};
  auto native = launch::read_native_prompts(font(all_textures()));
  ASSERT_TRUE(native) << native.error();
  // Both bad icons belong to tokens that the default bindings use, so rendering does reach them.
  // The second is written "south" in lower case and must still match South.
  const std::vector<PromptIcon> sized = {{"kbm", "Key_Space", small}};
  auto r = launch::render_prompt_pack(*native, Controls{}, sized);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Invalid replacement prompt dimensions.");
  const std::vector<PromptIcon> corrupt = {{"xbox", "south", broken}};
  r = launch::render_prompt_pack(*native, Controls{}, corrupt);
  ASSERT_FALSE(r);
  // The decoder's own message has to come through unchanged. Asking the decoder for it keeps its
  // wording out of this test.
  EXPECT_EQ(r.error(), formats::decode_png(broken).error());
}

TEST(PromptPack, BuiltInIconsCoverEveryTableRowAsThirtyTwoPixelRgba) {
  std::set<std::pair<std::string, std::string>> expected;
  for (auto family : {"xbox", "playstation"}) {
    for (auto input : controls::kControllerInputs) expected.emplace(family, input);
  }
  std::vector<std::string> kbm = {
      "Application", "Backquote", "Backslash", "Backspace", "CapsLock", "Comma", "Delete", "Down", "End", "Equals",
      "Home", "Insert", "Keypad_Divide", "Keypad_Enter", "Keypad_Equals", "Keypad_Minus", "Keypad_Multiply",
      "Keypad_Period", "Keypad_Plus", "Left", "LeftBracket", "Left_Alt", "Left_Ctrl", "Left_GUI", "Left_Shift",
      "Minus", "Numlock", "PageDown", "PageUp", "Pause", "Period", "PrintScreen", "Quote", "Return", "Right",
      "RightBracket", "Right_Alt", "Right_Ctrl", "Right_GUI", "Right_Shift", "ScrollLock", "Semicolon", "Slash",
      "Space", "Tab", "Up"};
  // Each digit gives two names, one for the main row and one for the keypad, so this adds 20 to
  // the 46 listed above.
  for (int d = 0; d < 10; ++d) kbm.push_back(std::to_string(d)), kbm.push_back("Keypad_" + std::to_string(d));
  for (char c = 'A'; c <= 'Z'; ++c) kbm.push_back(std::string(1, c));
  for (int f = 1; f <= 24; ++f) kbm.push_back("F" + std::to_string(f));
  for (const auto& k : kbm) expected.emplace("kbm", "Key_" + k);
  for (auto b : {"Left", "Middle", "Right", "X1", "X2"}) expected.emplace("kbm", std::string("Mouse_") + b);
  // The kbm side has 46 + 20 + 26 + 24 names and 5 mouse buttons, which is 121. The other 46 are
  // 23 controller inputs for each of two families. A misspelt duplicate in the list would collapse
  // in the set and show up here as a lower count.
  ASSERT_EQ(expected.size(), 167u);

  std::set<std::pair<std::string, std::string>> shipped;
  for (const auto& icon : launch::builtin_prompt_icons()) {
    SCOPED_TRACE(std::string(icon.family) + " " + std::string(icon.key));
    shipped.emplace(icon.family, icon.key);
    const Buffer png(icon.png.begin(), icon.png.end());
    (void)libpng_decode(png);  // fails the test unless 32 x 32 RGBA
  }
  // Comparing whole sets catches both a missing icon and one that no row asks for.
  EXPECT_EQ(shipped, expected);
}

TEST(PromptPack, DefaultBindingsUseTheBuiltInIcons) {
  auto native = launch::read_native_prompts(font(all_textures()));
  ASSERT_TRUE(native) << native.error();
  auto pack = launch::render_prompt_pack(*native, Controls{}, launch::builtin_prompt_icons());
  ASSERT_TRUE(pack) << pack.error();
  // Looks the icon up by its exact name and decodes it with libpng, so the expected pixels do not
  // pass through the lookup or the decoder that rendering uses.
  auto shipped = [](std::string_view family, std::string_view key) {
    for (const auto& icon : launch::builtin_prompt_icons()) {
      if (icon.family == family && icon.key == key) return libpng_decode(Buffer(icon.png.begin(), icon.png.end()));
    }
    ADD_FAILURE() << key;
    return PromptImage{};
  };
  EXPECT_EQ(pack_image(*pack, 0, 1), shipped("xbox", "South"));
  EXPECT_EQ(pack_image(*pack, 0, 3), shipped("kbm", "Key_Space"));
  EXPECT_EQ(pack_image(*pack, 3, 2), shipped("playstation", "RightShoulder"));
  EXPECT_EQ(pack_image(*pack, 3, 3), shipped("kbm", "Key_Left_Shift"));
  EXPECT_EQ(pack_image(*pack, 7, 3), shipped("kbm", "Key_1"));
}

// Bad packages through the whole build: each fails with its message and keeps the old pack.
class PromptPackBuild : public ::testing::Test {
 protected:
  // Must stay the first member: the two paths below are initialised from it, and members are
  // initialised in order of declaration.
  test::TempDataHome home;
  std::filesystem::path game = home.root() / "game";
  std::filesystem::path profile = home.root() / "profile";

  // Replaces the archive left by an earlier call, so one test can build from several packages in
  // turn.
  void write_archive_with(const std::vector<ArchiveEntry>& entries) {
    const auto archive = writers::write_archive(entries);
    test::spit(game / "files" / "default.rcf", std::string(archive.bytes.begin(), archive.bytes.end()));
  }
  void write_font(const Buffer& package) { write_archive_with({{"package\\B4C85FE7.P3D", package, 0xB4C85FE7}}); }
  // Turns success into an empty string, which lets a case state either outcome as one expected
  // text. No icons are passed, so a pack that builds holds native pictures only.
  std::string build() {
    auto r = launch::build_prompt_pack(game::GameFolder(game), core::ProfileFolder(profile), Controls{}, {});
    return r ? "" : r.error();
  }
};

// Counting the package's direct children as level 0, the inner chunk ends up at the level given.
// Level 16 is the deepest allowed: 14 wrappers put the group at 14, its textures at 15 and their
// images at 16. Both refused cases reach 17, one with 17 wrappers around a plain chunk, the other
// with 16 around a texture and its image.
Buffer nested(Buffer inner, int levels) {
  for (int i = 0; i < levels; ++i) inner = chunk(0x00012000, {}, {inner});
  return inner;
}

TEST_F(PromptPackBuild, PublishesTheNativePicturesWithoutIcons) {
  std::filesystem::create_directories(profile);
  // A leftover temporary file must neither stop the build nor survive it.
  test::spit(profile / "button-prompts.pending", "stale");
  // Textures 15 levels below the top still count: their image chunks are the 16th.
  write_font(package({nested(chunk(0x00019005, name_field("g"), all_textures()), 14)}));
  ASSERT_EQ(build(), "");
  const std::string pack = test::slurp(profile / "button-prompts.bin");
  ASSERT_EQ(pack.size(), 131080u);
  EXPECT_FALSE(std::filesystem::exists(profile / "button-prompts.pending"));
  for (std::size_t pos = 0; pos < 8; ++pos) {
    const auto native = expected_native(static_cast<int>(pos));
    // With no icons to choose from, all four pictures of a position are the native one.
    for (std::size_t f = 0; f < 4; ++f) {
      EXPECT_EQ(pack.compare(8 + 4096 * (4 * pos + f), 4096, std::string(native.begin(), native.end())), 0)
          << pos << " " << f;
    }
  }
}

TEST_F(PromptPackBuild, TheDemoDiscFontBuildsAPack) {
  // The archive comes from the demo disc's own file list. If that had no default.rcf, nothing
  // would be written and the build below would fail.
  for (const auto& f : author::demo_spec().files) {
    if (f.path == "default.rcf") test::spit(game / "files" / "default.rcf", std::string(f.data.begin(), f.data.end()));
  }
  std::filesystem::create_directories(profile);
  ASSERT_EQ(build(), "");
  EXPECT_EQ(std::filesystem::file_size(profile / "button-prompts.bin"), 131080u);
}

TEST_F(PromptPackBuild, BadPackagesFailWithTheirMessageAndKeepTheOldPack) {
  auto textures = all_textures();
  auto seven = textures;
  // Drops the texture with suffix 15, leaving a gap in the middle and not at the end.
  seven.erase(seven.begin() + 5);
  auto twice = textures;
  twice.push_back(prompt_texture(2));
  // Changes the image of one slot and keeps the other seven correct, so an error can only come
  // from that image.
  auto with = [&](int slot, Buffer image) {
    auto t = textures;
    t[static_cast<std::size_t>(slot)] = prompt_texture(slot, std::move(image));
    return font(t);
  };
  Buffer big_tga = image_chunk(64, 64, slot_palette(3), Buffer(64 * 64, 1));
  Buffer type_two = image_chunk(32, 32, slot_palette(3), slot_indices(3));
  // The chunk header takes 12 bytes and 4 more come before the TGA header, whose byte 2 is the
  // image type. Type 1 is colour-mapped, type 2 is true-colour.
  type_two[12 + 4 + 2] = 2;
  Buffer origin_set = image_chunk(32, 32, slot_palette(3), slot_indices(3));
  origin_set[12 + 4 + 8] = 7;  // origin bytes are free: this one still builds
  const Buffer good = font(textures);
  // Takes the buffer by value, so every case starts from an undamaged copy of good. Offsets 0, 4
  // and 8 are the package's signature, header size and total size. The first chunk repeats the
  // pattern from byte 12, with its header size at 16 and its total at 20.
  auto patched = [](Buffer b, std::size_t at, std::uint32_t v) {
    put_le32(b, at, v);
    return b;
  };
  // A texture whose name length byte claims more than its header holds.
  Buffer overrun = prompt_texture(0);
  // Byte 12 is the first after the chunk header and holds the name's length. The real name has 26
  // characters.
  overrun[12] = 40;
  // A texture whose image chunk is cut off by the package's end after its header.
  Buffer stub_image = chunk(0x00019002, {}, {});
  // The image chunk is nothing but its 12-byte header and is the last thing in the package, so
  // there are no bytes after it to be taken for picture data.
  Buffer cut = package({texture_chunk(kPrefix + "10", stub_image)});
  // The texture does have a child, but with another id, so the search for an image has to go by id
  // and not take the first child.
  Buffer no_image = package({texture_chunk(kPrefix + "10", chunk(0x12345, Buffer(20, 0), {}))});

  struct Case {
    const char* name;
    Buffer package;
    std::string message;
  };
  // Most bad values miss by one, such as a header of 11 where 12 is the least, or 29 in a chunk 28
  // bytes long. The 5000 works differently: it still fits in the package, but the enlarged first
  // chunk then ends at byte 5012, and the group at byte 40, now inside it, is far longer than
  // that.
  const std::vector<Case> cases = {
      {"valid, origin bytes ignored", with(3, origin_set), ""},
      {"shorter than a header", Buffer{0x50, 0x33, 0x44, 0xFF, 12, 0, 0, 0}, "Unsupported frontend prompt package."},
      {"wrong signature", patched(good, 0, 0xFF443351), "Unsupported frontend prompt package."},
      {"total size lies", patched(good, 8, static_cast<std::uint32_t>(good.size() + 1)),
       "Unsupported frontend prompt package."},
      {"root header too small", patched(good, 4, 11), "Invalid prompt package header."},
      {"root header past the end", patched(good, 4, static_cast<std::uint32_t>(good.size() + 1)),
       "Invalid prompt package header."},
      {"truncated chunk header", [&] { auto b = package({chunk(0x7000, {}, {}), Buffer(11, 0)}); return b; }(),
       "Truncated prompt chunk."},
      {"chunk longer than its parent", patched(good, 12 + 8, 5000), "Invalid prompt chunk."},
      {"chunk header under 12", patched(good, 12 + 4, 11), "Invalid prompt chunk."},
      {"total under header", patched(good, 12 + 4, 29), "Invalid prompt chunk."},
      {"17 levels of nesting", package({nested(chunk(0x7000, {}, {}), 17)}), "Prompt package nesting is invalid."},
      {"texture 16 levels down", package({nested(prompt_texture(0), 16)}), "Prompt package nesting is invalid."},
      {"name overruns its header", package({overrun}), "Invalid prompt name."},
      {"texture 12 twice", font(twice), "Duplicate action prompt texture."},
      {"seven of eight", font(seven), "The Lumo action font is missing one or more button textures."},
      {"texture without image chunk", no_image, "Missing native prompt image."},
      {"64 x 64 picture", with(3, big_tga), "Unexpected native prompt image size."},
      {"image type 2", with(3, type_two), "Unsupported native prompt image format."},
      {"image chunk cut short", cut, "Truncated prompt texture."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Written again for each case, because the valid one replaces it with a real pack.
    test::spit(profile / "button-prompts.bin", "previous pack");
    write_font(c.package);
    EXPECT_EQ(build(), c.message);
    if (!c.message.empty()) {
      EXPECT_TRUE(test::slurp(profile / "button-prompts.bin") == "previous pack");
    }
  }
}

TEST_F(PromptPackBuild, ArchiveAndFileFailures) {
  // The archive itself is readable here and only the font's member name is absent, so the message
  // concerns the package and not the archive.
  write_archive_with({{"package\\cdd70a8c.p3d", Buffer(40, 0), 1}});
  EXPECT_EQ(build(), "The Lumo action font package was not found.");
  // The cap is on the member's size: one byte over 16 MiB is refused before it is read.
  write_font(Buffer((16u << 20) + 1, 0));
  EXPECT_EQ(build(), "Unexpected action font package size.");
  // Exactly 16 MiB passes the size limit and is then refused for its signature, as it is all
  // zeros. The two messages together fix the limit to the byte.
  write_font(Buffer(16u << 20, 0));
  EXPECT_EQ(build(), "Unsupported frontend prompt package.");
  write_font(font(all_textures()));
  // A good font is in place by now, so the build gets as far as writing. A folder with a file in
  // it blocks the temporary name and cannot be removed as an empty one could.
  std::filesystem::create_directories(profile / "button-prompts.pending");
  test::spit(profile / "button-prompts.pending" / "x", "");
  EXPECT_EQ(build(), "Could not write button prompts: Is a directory");
  std::filesystem::remove_all(profile / "button-prompts.pending");
  // Now the temporary file can be written and only the move to the final name fails. The build
  // must then remove the temporary file itself.
  std::filesystem::create_directories(profile / "button-prompts.bin" / "x");
  EXPECT_EQ(build(), "Could not publish button prompts: Is a directory");
  EXPECT_FALSE(std::filesystem::exists(profile / "button-prompts.pending"));
}

}  // namespace
}  // namespace lumo
