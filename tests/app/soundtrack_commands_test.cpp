// The soundtrack commands as the page calls them, on the prepared demo disc.
#include <gtest/gtest.h>

#include "content/soundtrack.hpp"
#include "core/activity.hpp"
#include "platform/dialogs.hpp"
#include "tests/app/demo_launcher.hpp"

namespace lumo {
namespace {

namespace fs = std::filesystem;
using core::ordered_json;

// An empty subclass gives these tests a suite name of their own while keeping the set-up of the
// base fixture.
class SoundtrackCommands : public test::DemoLauncherTest {};

// Declared first, so it runs before the suite's data folder holds a prepared game.
TEST_F(SoundtrackCommands, RefuseUntilTheGameIsPrepared) {
  EXPECT_EQ(call("list_soundtrack").error().message, content::kSoundtrackNotReady);
  EXPECT_EQ(call("get_track_wav", {{"id", 0}}).error().message, "Prepare your game first.");
  // The refusal comes even for an empty id list, so readiness is decided before the ids matter.
  EXPECT_EQ(call("export_tracks", {{"ids", ordered_json::array()}}).error().message, "Prepare your game first.");
}

TEST_F(SoundtrackCommands, TheDemoDiscListsItsMusicAndAmbienceWithPlaces) {
  prepare();
  auto r = call("list_soundtrack");
  ASSERT_TRUE(r) << r.error().message;
  const auto& list = std::get<ordered_json>(*r);
  struct Row {
    unsigned id;
    const char* category;
    const char* name;
    const char* file;
    // One more than the first level in the name, with 0 for the menus: "Levels 3–4" gives 4 and
    // "Level 5" gives 6. A track without a place has kNoEpisode.
    std::uint32_t first_episode;
    unsigned channels, rate;
    double seconds;
  };
  // Rows stand in the order the command must return: ambience before music, then by name, not by
  // id. The literals are split before a digit that follows a hex escape, because the escape would
  // otherwise swallow that digit.
  const Row rows[] = {
      {6, "ambience", "Harbor Waves \xC2\xB7 Levels 1, 4", "harbor_waves.rsd", 2, 2, 22050, 3.0},
      {7, "ambience", "Wind Night \xC2\xB7 Levels 1\xE2\x80\x93" "2", "wind_night.rsd", 2, 1, 8000, 3.0},
      {3, "music", "BBQ \xC2\xB7 Levels 3\xE2\x80\x93" "4", "pogo08_bbq.rsd", 4, 1, 24000, 2.5},
      {5, "music", "Boss \xC2\xB7 Levels 4, 6", "idea7_boss.rsd", 5, 2, 32000, 2.0},
      {1, "music", "Combat 01 Loop \xC2\xB7 Level 1", "pogo_combat01_loop.rsd", 2, 1, 16000, 3.0},
      {2, "music", "Idea 12 \xC2\xB7 Level 5", "idea12.rsd", 6, 1, 16000, 3.0},
      {4, "music", "Temp Music", "tempmusic.rsd", content::kNoEpisode, 1, 11025, 2.0},
      {0, "music", "Theme \xC2\xB7 Menus", "pogo_theme.rsd", 0, 2, 22050, 4.0},
  };
  // Must stop the test on a mismatch, since the loop indexes rows by the length of the list.
  ASSERT_EQ(list.size(), std::size(rows)) << list.dump(1);
  for (std::size_t i = 0; i < list.size(); ++i) {
    SCOPED_TRACE(rows[i].name);
    const auto& t = list[i];
    EXPECT_EQ(t["id"], rows[i].id);
    EXPECT_EQ(t["category"], rows[i].category);
    EXPECT_EQ(t["name"], rows[i].name);
    EXPECT_EQ(t["file"], rows[i].file);
    EXPECT_EQ(t["first_episode"], rows[i].first_episode);
    EXPECT_EQ(t["channels"], rows[i].channels);
    EXPECT_EQ(t["rate"], rows[i].rate);
    // Whole blocks and frames: at most one block of padding past the written length.
    EXPECT_NEAR(t["seconds"].get<double>(), rows[i].seconds, 32.0 / rows[i].rate);
    EXPECT_TRUE(t["favourite"].is_null());
  }
}

TEST_F(SoundtrackCommands, TrackComesAsWavBytes) {
  prepare();
  auto r = call("get_track_wav", {{"id", 0}});
  ASSERT_TRUE(r) << r.error().message;
  const auto& wav = std::get<core::Bytes>(*r);
  // 44 is the length of the header checked below, so a longer result holds sample data and keeps
  // the fixed offsets in range.
  ASSERT_GT(wav.size(), 44u);
  // Puts a little-endian 32-bit value together from four bytes. The bytes promote to int, which is
  // why the sizes are cast to int before comparing.
  auto le32 = [&](std::size_t at) { return wav[at] | wav[at + 1] << 8 | wav[at + 2] << 16 | wav[at + 3] << 24; };
  EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
  // The RIFF size leaves out its own tag and size field, 8 bytes.
  EXPECT_EQ(le32(4), static_cast<int>(wav.size() - 8));
  EXPECT_EQ(std::string(wav.begin() + 8, wav.begin() + 16), "WAVEfmt ");
  EXPECT_EQ(wav[22], 2);         // channels
  EXPECT_EQ(le32(24), 22050);    // rate
  // 22050 frames x 2 channels x 2 bytes a sample.
  EXPECT_EQ(le32(28), 88200);    // bytes a second
  EXPECT_EQ(std::string(wav.begin() + 36, wav.begin() + 40), "data");
  EXPECT_EQ(le32(40), static_cast<int>(wav.size() - 44));
  // A block is 32 frames, here 32 x 2 channels x 2 bytes = 128 bytes.
  EXPECT_EQ((wav.size() - 44) % (32 * 2 * 2), 0u) << "whole RADP blocks";

  EXPECT_EQ(call("get_track_wav", {{"id", 8}}).error().message, content::kNotAudioTrack) << "a sound script";
  EXPECT_EQ(call("get_track_wav", {{"id", 999}}).error().message, content::kNoSuchTrack);
}

TEST_F(SoundtrackCommands, ExportWritesTheChosenTracksWithProgress) {
  prepare();
  const auto script = home_->root() / "dialogs";
  const auto chosen = home_->root() / "exported";
  // The script holds a single folder answer, which the first export takes. It has to be on disk
  // before load reads it.
  test::spit(script / "answers.json", ordered_json{{"pick_folder", {chosen.string()}}}.dump());
  auto dialogs = platform::ScriptedDialogs::load(script);
  ASSERT_TRUE(dialogs) << dialogs.error();
  launcher->state().dialogs = std::move(*dialogs);

  const auto list = std::get<ordered_json>(*call("list_soundtrack"));
  ordered_json ids = ordered_json::array();
  std::vector<std::string> files;
  for (const auto& t : list) {
    // Leaving ambience out gives 6 of the 8 tracks, and lets the end of the test show that a
    // category without chosen tracks gets no folder.
    if (t["category"] != "music") continue;
    ids.push_back(t["id"]);
    const auto file = t["file"].get<std::string>();
    files.push_back(file.substr(0, file.rfind('.')) + ".wav");
  }
  ASSERT_EQ(ids.size(), 6u);
  auto r = call("export_tracks", {{"ids", ids}});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(std::get<ordered_json>(*r), 6);
  // The activity must have ended once the call returns, after success too.
  EXPECT_FALSE(launcher->state().activities->active(core::Activity::Exporting));

  const auto events = recorder->of("export-progress");
  // Six tracks give seven events: one as each file's turn comes, with done running from 0 to 5,
  // and a closing one with done 6 and an empty file name.
  ASSERT_EQ(events.size(), 7u);
  for (std::size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(events[i], (ordered_json{{"done", i}, {"total", 6}, {"file", files[i]}}));
    const auto path = chosen / "Glass Harbor Soundtrack" / "Music" / files[i];
    // An exported file must be byte for byte what the page gets for the same id.
    const auto expected = std::get<core::Bytes>(*call("get_track_wav", {{"id", ids[i]}}));
    EXPECT_EQ(test::slurp(path), std::string(expected.begin(), expected.end())) << files[i];
  }
  EXPECT_EQ(events.back(), (ordered_json{{"done", 6}, {"total", 6}, {"file", ""}}));
  EXPECT_FALSE(fs::exists(chosen / "Glass Harbor Soundtrack" / "Ambience"));

  // The script is used up: the next choice is a cancel, which answers null and writes nothing.
  recorder->clear();
  auto cancelled = call("export_tracks", {{"ids", ids}});
  ASSERT_TRUE(cancelled) << cancelled.error().message;
  EXPECT_EQ(std::get<ordered_json>(*cancelled), nullptr);
  // The recorder was cleared before the call, so an event here could only come from the cancelled
  // export.
  EXPECT_TRUE(recorder->of("export-progress").empty());
}

}  // namespace
}  // namespace lumo
