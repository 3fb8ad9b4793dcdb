/*
 * Checks the launcher logo, a PNG composed from a title and a subtitle texture in the game's
 * archive and a built-in wordmark. The Logo tests write a synthetic files/default.rcf, run the
 * composition directly and compare pixels; the flat red and green layers show which one covers a
 * given point. The GetLogo test goes through the get_logo command, which composes when no logo
 * file exists and otherwise returns the stored one. The archive therefore has to be written before
 * the command or composition runs, and a test that wants a new logo must first delete the old
 * file.
 */
#include <gtest/gtest.h>

#include "app/commands.hpp"
#include "app/launcher.hpp"
#include "game/game_folder.hpp"
#include "formats/logo.hpp"
#include "formats/png.hpp"
#include "testkit/temp_home.hpp"
#include "testkit/writers.hpp"

namespace lumo {
namespace {

using namespace writers;

// The channels are stored blue first, while at() returns red first, so this colour is expected as
// {200, 0, 0, 255} in the decoded PNG.
const Bgra kTitleColour = {0, 0, 200, 255};     // red
const Bgra kSubtitleColour = {0, 200, 0, 255};  // green

// files/default.rcf with the front-end package holding title and subtitle groups.
void write_frontend(const std::filesystem::path& folder, std::uint16_t tw, std::uint16_t th, std::uint16_t sw,
                    std::uint16_t sh) {
  auto pkg = package({
      texture_group("Pogo_Title_ENG.tga", {texture_chunk("title", solid_image(tw, th, kTitleColour))}),
      texture_group("Pogo_Subtitle_ENG.tga", {texture_chunk("sub", solid_image(sw, sh, kSubtitleColour))}),
  });
  // The unrelated first entry means the package must be found by its name, not by its position.
  auto archive = write_archive({{"art\\other.p3d", Buffer(10, 1)}, {"package\\CDD70A8C.p3d", pkg}});
  test::spit(folder / "files" / "default.rcf", std::string(archive.bytes.begin(), archive.bytes.end()));
}

// A function that returns a value cannot use ASSERT, so a decoding failure is recorded and an
// empty picture is returned.
formats::Picture load_logo(const std::filesystem::path& folder) {
  auto bytes = test::slurp(folder / ".title-art" / "logo.png");
  auto p = formats::decode_png(std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(bytes.data()),
                                                              bytes.size()));
  EXPECT_TRUE(p) << (p ? "" : p.error());
  return p ? *p : formats::Picture{};
}

// Composes as preparation does, into the game folder's title art.
std::expected<void, std::string> compose(const std::filesystem::path& folder) {
  const game::GameFolder game(folder);
  return formats::compose_launcher_logo(game.archive(), game.logo());
}

// Rows follow each other with four bytes per pixel: in a picture 600 wide, (99, 100) starts at
// byte (100 * 600 + 99) * 4 = 240396. The point must lie inside the picture, as nothing is checked
// here.
std::array<int, 4> at(const formats::Picture& p, int x, int y) {
  const auto* c = &p.rgba[(static_cast<std::size_t>(y) * p.width + x) * 4];
  return {c[0], c[1], c[2], c[3]};
}

// The layout tests below use 189 and 43 as fixed loop bounds, so a wordmark of another size must
// change them too.
TEST(Logo, WordmarkIsBuiltIn) {
  auto w = formats::decode_png(formats::wordmark_png());
  ASSERT_TRUE(w);
  EXPECT_EQ(w->width, 189u);
  EXPECT_EQ(w->height, 43u);
}

TEST(Logo, LayoutOfTitleSubtitleAndWordmark) {
  test::TempDataHome home;
  auto folder = home.root() / "game";
  // The canvas takes the title's 600 pixels. The subtitle is centred at (600 - 400) / 2 = 100 and
  // covers columns 100 to 499; the wordmark starts at (600 - 189) / 2 = 205, rounded down.
  write_frontend(folder, 600, 200, 400, 100);
  ASSERT_TRUE(compose(folder));
  auto logo = load_logo(folder);
  auto wordmark = *formats::decode_png(formats::wordmark_png());
  EXPECT_EQ(logo.width, 600u);
  // The wordmark's 43 rows from 158 end at 201; cropping transparent rows may make the picture
  // shorter.
  EXPECT_LE(logo.height, 201u);
  EXPECT_EQ(at(logo, 99, 100), (std::array<int, 4>{200, 0, 0, 255}));
  EXPECT_EQ(at(logo, 100, 100), (std::array<int, 4>{0, 200, 0, 255}));
  EXPECT_EQ(at(logo, 499, 157), (std::array<int, 4>{0, 200, 0, 255}));
  EXPECT_EQ(at(logo, 500, 100), (std::array<int, 4>{200, 0, 0, 255}));
  // The wordmark is drawn last at (205, 158): its opaque pixels show unchanged.
  int checked = 0;
  for (int y = 0; y < 43 && 158 + y < static_cast<int>(logo.height); ++y) {
    for (int x = 0; x < 189; ++x) {
      auto c = &wordmark.rgba[(y * 189 + x) * 4];
      // Partly transparent pixels blend with the layer beneath, so they cannot be compared
      // directly.
      if (c[3] != 255) continue;
      EXPECT_EQ(at(logo, 205 + x, 158 + y), (std::array<int, 4>{c[0], c[1], c[2], 255}));
      ++checked;
    }
  }
  // Guards against a loop that compared almost nothing and passed for that reason.
  EXPECT_GT(checked, 50);
}

TEST(Logo, NarrowTitleIsCentredOnTheWordmarkWidth) {
  test::TempDataHome home;
  auto folder = home.root() / "game";
  write_frontend(folder, 100, 50, 60, 20);
  ASSERT_TRUE(compose(folder));
  auto logo = load_logo(folder);
  // Canvas 189 wide: the title sits at x = 44; cropping keeps the wordmark's visible extent.
  auto wordmark = *formats::decode_png(formats::wordmark_png());
  // The bounds start reversed, so the first visible pixel sets both. An alpha of 8 or less counts
  // as invisible.
  std::uint32_t left = 189, right = 0;
  for (std::uint32_t y = 0; y < 43; ++y) {
    for (std::uint32_t x = 0; x < 189; ++x) {
      if (wordmark.rgba[(y * 189 + x) * 4 + 3] > 8) {
        left = std::min(left, x);
        right = std::max(right, x);
      }
    }
  }
  EXPECT_EQ(logo.width, right - left + 1);
  // The title covers canvas columns 44 to 143, since (189 - 100) / 2 rounds down to 44.
  // Subtracting left turns these into columns of the cropped picture.
  EXPECT_EQ(at(logo, 44 - left, 0), (std::array<int, 4>{200, 0, 0, 255}));
  EXPECT_EQ(at(logo, 143 - left, 0), (std::array<int, 4>{200, 0, 0, 255}));
}

TEST(Logo, MissingPiecesGiveTheirMessages) {
  test::TempDataHome home;
  auto folder = home.root() / "game";
  auto archive = write_archive({{"package\\other.p3d", Buffer(4, 0)}});
  test::spit(folder / "files" / "default.rcf", std::string(archive.bytes.begin(), archive.bytes.end()));
  EXPECT_EQ(compose(folder).error(), "The disc is missing its frontend asset package.");

  auto pkg = package({texture_group("Pogo_Title_ENG.tga", {texture_chunk("t", solid_image(4, 4, kTitleColour))})});
  // The name is in lower case here and in upper case in write_frontend. Getting as far as the
  // missing subtitle shows that the lookup ignores case.
  archive = write_archive({{"package\\cdd70a8c.p3d", pkg}});
  test::spit(folder / "files" / "default.rcf", std::string(archive.bytes.begin(), archive.bytes.end()));
  EXPECT_EQ(compose(folder).error(),
            "The frontend package has no Pogo_Subtitle_ENG.tga texture group.");

  write_frontend(folder, 8, 8, 8, 8);
  // A folder with something in it stands where the file belongs, so the save fails although the
  // composition itself can succeed.
  std::filesystem::create_directories(folder / ".title-art" / "logo.png" / "x");
  auto blocked = compose(folder);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), "Could not save the launcher logo: " + test::system_text(test::Fault::FolderInTheWay));
}

// The home is declared before the launcher and so is destroyed after it; the data folder outlives
// the launcher that uses it.
class GetLogo : public ::testing::Test {
 protected:
  void SetUp() override { launcher = std::make_unique<app::Launcher>(app::build_command_table()); }
  core::CallResult get_logo() { return launcher->dispatcher().call("get_logo", core::ordered_json::object()); }
  void make_ready() {
    auto game = game::game_folder().root();
    test::spit(game / "sys" / "main.dol", "dol");
    // The marker alone makes the game count as prepared: the main.dol written above is a dummy
    // whose digest does not match.
    test::spit(game / ".pogo-launcher-ready", game::releases().front().main_dol_sha256);
  }
  test::TempDataHome home;
  std::unique_ptr<app::Launcher> launcher;
};

TEST_F(GetLogo, ComposesWhenMissingAndReturnsTheFileUnchanged) {
  auto r = get_logo();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "The game is not prepared yet.");

  make_ready();
  auto game = game::game_folder().root();
  auto none = get_logo();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "No composed logo yet.");

  write_frontend(game, 64, 32, 32, 16);
  auto first = get_logo();
  ASSERT_TRUE(first) << first.error().message;
  // Refers into first, which must stay alive for the later comparisons.
  const auto& bytes = std::get<core::Bytes>(*first);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "\x89PNG");
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), test::slurp(game / ".title-art" / "logo.png"));

  // An existing logo is never recomposed, even when the archive changed.
  write_frontend(game, 300, 100, 100, 50);
  auto again = get_logo();
  ASSERT_TRUE(again);
  EXPECT_EQ(std::get<core::Bytes>(*again), bytes);

  // Deleted by hand: composed again from the archive.
  std::filesystem::remove(game / ".title-art" / "logo.png");
  auto recomposed = get_logo();
  ASSERT_TRUE(recomposed);
  EXPECT_NE(std::get<core::Bytes>(*recomposed), bytes);
  // The width of 300 comes from the second archive, which proves that the logo was composed anew.
  EXPECT_EQ(load_logo(game).width, 300u);

  // A composition failure is passed on.
  std::filesystem::remove(game / ".title-art" / "logo.png");
  auto archive = write_archive({{"x", Buffer(1, 0)}});
  test::spit(game / "files" / "default.rcf", std::string(archive.bytes.begin(), archive.bytes.end()));
  auto failed = get_logo();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "The disc is missing its frontend asset package.");
}

}  // namespace
}  // namespace lumo
