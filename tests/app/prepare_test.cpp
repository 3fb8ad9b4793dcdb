/*
 * Drives disc preparation through the prepare_game command with synthetic disc images, and checks
 * the game folder, the progress events, the refusals and the related commands for inspecting,
 * picking and resetting. Tests start from the demo disc description, alter it where needed, and
 * write it as an image into a temporary home. The launcher's emit hook stores the events with
 * their arrival time, so their spacing can be judged afterwards. Two rules recur: a preparation
 * leaves no SKQP4Z.partial folder behind, and a refused one leaves the earlier game folder and its
 * marker as they were.
 */
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/mount.h>
#include <sys/stat.h>
#endif

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "app/commands.hpp"
#include "app/launcher.hpp"
#include "builder/identity.hpp"
#include "game/game_folder.hpp"
#include "game/release.hpp"
#include "platform/sha256.hpp"
#include "platform/subprocess.hpp"
#include "testkit/temp_home.hpp"
#include "testkit/demo.hpp"

namespace lumo {
namespace {

using core::ordered_json;
using Bytes = std::vector<unsigned char>;

std::string sha256(const Bytes& b) { return platform::sha256_hex(b); }

// A file that cannot be opened gives an empty vector, so a missing file shows up as a mismatch
// against non-empty data. Binary mode keeps Windows from translating line ends.
Bytes load(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The time is taken when the event reaches the test, not when the launcher decided to send it.
struct Recorded {
  std::chrono::steady_clock::time_point at;
  std::string name;
  ordered_json payload;
};

class Prepare : public ::testing::Test {
 protected:
  void SetUp() override {
    // These tests prepare the demo disc, which only the default build accepts.
    if (game::releases().front().main_dol_sha256 != LUMO_DEMO_MAIN_DOL_SHA256) GTEST_SKIP() << "release build";
    start();
  }
  void start() {
    launcher = std::make_unique<app::Launcher>(app::build_command_table());
    // The hook must be in place before the first command, or early events are lost. The lock
    // matters where a preparation runs beside the test thread, as in the test with two overlapping
    // preparations.
    launcher->state().emit = [this](std::string_view name, const ordered_json& payload) {
      std::lock_guard lock(events_mutex);
      events.push_back({std::chrono::steady_clock::now(), std::string(name), payload});
    };
  }
  core::CallResult call(const std::string& name, const ordered_json& args = ordered_json::object()) {
    return launcher->dispatcher().call(name, args);
  }
  // The container format follows from the extension in the name, so the same description can be
  // written as .iso, .ciso, .wbfs or .wia.
  std::filesystem::path write_disc(const author::DiscSpec& spec, const std::string& name) {
    auto p = home.root() / name;
    EXPECT_TRUE(author::write_image(author::build_disc(spec), p, &spec));
    return p;
  }
  // An empty string means the preparation succeeded, so one comparison covers both outcomes.
  std::string prepare_error(const std::filesystem::path& iso) {
    auto r = call("prepare_game", {{"iso", iso.string()}});
    return r ? std::string() : r.error().message;
  }
  std::filesystem::path game() const { return home.data() / "game" / "SKQP4Z"; }

  test::TempDataHome home;
  std::unique_ptr<app::Launcher> launcher;
  std::mutex events_mutex;
  std::vector<Recorded> events;
};

// The fixture decides whether to skip by comparing the release table with this macro. This test
// ties the macro to the actual bytes of the demo disc, so a change to the demo's main.dol needs a
// new digest in the build setting.
TEST(DemoDisc, DigestMatchesTheBuildSetting) {
  EXPECT_EQ(sha256(author::demo_spec().dol), LUMO_DEMO_MAIN_DOL_SHA256);
}

// The second and third rounds prepare over the folder left by the round before, so replacing an
// existing game is covered as well.
TEST_F(Prepare, DemoDiscPreparesInEveryContainer) {
  const auto spec = author::demo_spec();
  for (const char* ext : {".iso", ".ciso", ".wbfs"}) {
    SCOPED_TRACE(ext);
    // Without this, a round that sent no events would still find the previous container's final
    // event at the back.
    events.clear();
    auto iso = write_disc(spec, std::string("demo") + ext);
    auto r = call("prepare_game", {{"iso", iso.string()}});
    ASSERT_TRUE(r) << r.error().message;
    // Success carries no data: the command answers with JSON null.
    EXPECT_EQ(std::get<ordered_json>(*r), nullptr);
    EXPECT_TRUE(game::game_ready());
    EXPECT_FALSE(std::filesystem::exists(home.data() / "game" / "SKQP4Z.partial"));
    for (const auto& f : spec.files) EXPECT_EQ(load(game() / "files" / f.path), f.data) << f.path;
    EXPECT_EQ(load(game() / "sys" / "main.dol"), spec.dol);
    EXPECT_EQ(load(game() / "sys" / "boot.bin").size(), 1088u);
    EXPECT_EQ(load(game() / "sys" / "bi2.bin").size(), 8192u);
    // The marker holds the digest of main.dol, which ties the finished folder to the disc it came
    // from.
    EXPECT_EQ(test::slurp(game() / ".pogo-launcher-ready"), sha256(spec.dol));
    EXPECT_EQ(test::slurp(game() / ".title-art-version"), "4");
    EXPECT_EQ(test::slurp(home.data() / "game" / "active-release"), "SKQP4Z");
    EXPECT_TRUE(std::filesystem::exists(game() / ".title-art" / "logo.png"));
    ASSERT_FALSE(events.empty());
    const auto& last = events.back();
    EXPECT_EQ(last.name, "prepare-progress");
    // The total counts the bytes of the disc's files alone; main.dol and the other files under sys
    // are not part of it.
    std::uint64_t total = 0;
    for (const auto& f : spec.files) total += f.data.size();
    EXPECT_EQ(last.payload, (ordered_json{{"done", total}, {"total", total}, {"file", ""}, {"phase", "finish"}}));
  }
  // The ready rule reads the marker, not the table.
  std::filesystem::remove(game() / "sys" / "fst.bin");
  EXPECT_TRUE(game::game_ready());
  auto logo = call("get_logo");
  ASSERT_TRUE(logo);
  EXPECT_EQ(std::get<core::Bytes>(*logo), load(game() / ".title-art" / "logo.png"));
}

// Files copied straight from the image file, where blocks are stored in order, and through the
// reader where blocks are left out (all zeros): a file that crosses both comes out whole.
TEST_F(Prepare, FilesAcrossStoredAndMissingBlocksComeOutWhole) {
  auto spec = author::demo_spec();
  Bytes gappy;
  // The pattern repeats after 256 bytes and has no run of zeros, so a short shift or a dropped
  // block shows up. With the 5 MiB gap and the second pattern the file is 100000 + 5242880 + 70000
  // = 5412880 bytes long.
  for (std::size_t i = 0; i < 100000; ++i) gappy.push_back(static_cast<unsigned char>(i * 7 + 1));
  gappy.resize(gappy.size() + (5u << 20), 0);
  for (std::size_t i = 0; i < 70000; ++i) gappy.push_back(static_cast<unsigned char>(i * 13 + 5));
  spec.files.push_back({"gappy/blocks.bin", gappy});
  for (const char* ext : {".iso", ".ciso", ".wbfs"}) {
    SCOPED_TRACE(ext);
    auto image = write_disc(spec, std::string("gappy") + ext);
    ASSERT_EQ(prepare_error(image), "");
    for (const auto& f : spec.files) EXPECT_TRUE(load(game() / "files" / f.path) == f.data) << f.path;
  }
}

TEST_F(Prepare, WiiLayoutFromWiaWithoutKeyAndFromIsoWithTheKeyFile) {
  auto spec = author::demo_spec();
  spec.wii = true;
  // The product is cut to one byte: i = 1 gives 0x38, and i = 6 gives 301, stored as 45.
  for (std::size_t i = 0; i < 16; ++i) spec.common_key[i] = static_cast<unsigned char>(0x31 * i + 7);
  auto wia = write_disc(spec, "demo-wii.wia");
  ASSERT_TRUE(std::filesystem::exists(wia));
  // No key file exists at this point, so success here shows that the WIA path does without one.
  EXPECT_EQ(prepare_error(wia), "");
  EXPECT_TRUE(game::game_ready());

  auto iso = write_disc(spec, "demo-wii.iso");
  const auto key_file = home.data() / "keys" / "common-key.bin";
  EXPECT_EQ(prepare_error(iso),
            "This disc image holds an encrypted Wii partition, which needs the Wii common key: place the 16-byte key "
            "file at " + key_file.string() + ". RVZ and WIA images need no key.");
  test::spit(key_file, std::string(spec.common_key.begin(), spec.common_key.end()));
  // The same launcher succeeds as soon as the file is there, so the key is looked up for each
  // preparation and not kept from startup.
  EXPECT_EQ(prepare_error(iso), "");
  for (const auto& f : spec.files) EXPECT_EQ(load(game() / "files" / f.path), f.data) << f.path;
}

TEST_F(Prepare, ProgressIsThrottledAndEndsWithFinish) {
  auto spec = author::demo_spec();
  Bytes big(96u << 20);
  // A xorshift generator fills the file with noise that is the same on each run. The seed must not
  // be zero, because shifts and exclusive-ors of zero stay zero.
  std::uint64_t x = 88172645463325252ull;
  for (auto& b : big) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    b = static_cast<unsigned char>(x);
  }
  spec.files.push_back({"big/blob.bin", std::move(big)});
  auto iso = write_disc(spec, "big.iso");
  ASSERT_EQ(prepare_error(iso), "");
  // On a loaded machine the small files before the big one can take long enough to cross the
  // throttle too; the big file's own events are the ones that must come spaced.
  std::vector<Recorded> extract;
  for (const auto& e : events) {
    if (e.payload["phase"] == "extract" && e.payload["file"] == "big/blob.bin") extract.push_back(e);
  }
  // Unthrottled, the 96 chunks of the big file would give 96 events; throttled, a fast machine may
  // copy it within one period and give none.
  EXPECT_LT(extract.size(), 48u);
  // The sink's clock reading trails the launcher's by the time spent building each event, which
  // varies by a few hundred microseconds under the sanitizers; an unthrottled copy would be ~1 ms apart.
  for (std::size_t i = 1; i < extract.size(); ++i) {
    EXPECT_GT(extract[i].at - extract[i - 1].at, std::chrono::milliseconds(75));
    EXPECT_GE(extract[i].payload["done"].get<std::uint64_t>(), extract[i - 1].payload["done"].get<std::uint64_t>());
  }
  EXPECT_EQ(events.back().payload["phase"], "finish");
  // However many events were throttled away, the last one must still report the full total.
  EXPECT_EQ(events.back().payload["done"], events.back().payload["total"]);
}

TEST_F(Prepare, RefusalsAndBadDiscsLeaveTheEarlierGameFolder) {
  auto demo = write_disc(author::demo_spec(), "demo.iso");
  ASSERT_EQ(prepare_error(demo), "");
  // Read after a good preparation; the refusals below must leave exactly this content.
  const auto marker = test::slurp(game() / ".pogo-launcher-ready");

  // This disc keeps the right ID and gets as far as the digest check. The next one has a foreign
  // ID and is refused on that alone.
  auto other_dol = author::demo_spec();
  other_dol.dol = author::sample_dol(1234);
  auto other_id = author::demo_spec();
  other_id.id = "GALE01";
  test::spit(home.root() / "empty.iso", "");
  test::spit(home.root() / "short.iso", std::string(500, 'x'));
  struct Case {
    std::filesystem::path iso;
    std::string message;
  };
  const std::string digest = game::releases().front().main_dol_sha256;
  // The messages show the first 12 hex digits of each digest. The case that passes the home folder
  // itself covers a path that exists but is a directory.
  std::vector<Case> cases = {
      {write_disc(other_dol, "dol.iso"), "This disc's main.dol does not match the supported PAL release (disc " +
                                             sha256(other_dol.dol).substr(0, 12) + "..., expected " +
                                             digest.substr(0, 12) + "...). Use a clean SKQP4Z dump."},
      {write_disc(other_id, "other.iso"), "This disc is not SKQP4Z (PAL)."},
      {home.root() / "missing.iso", "Could not read this disc image: " + test::system_text(test::Fault::Missing)},
      {home.root(), "Could not read this disc image: Is a directory"},
      {home.root() / "empty.iso", "Could not read this disc image: The disc image is empty."},
      {home.root() / "short.iso", "Could not read this disc image: The disc image is too small to be a disc."},
  };
#ifndef _WIN32
  // A FIFO is answered at once instead of waiting for a writer that never comes.
  cases.push_back({home.root() / "pipe.iso",
                   "Could not read this disc image: The disc image is not a regular file (a pipe, socket or device "
                   "cannot be read as a disc)."});
  // Mode 0600 lets the test's own user open the pipe, so the refusal cannot come from missing
  // permissions.
  ASSERT_EQ(::mkfifo((home.root() / "pipe.iso").c_str(), 0600), 0);
  auto inspected = call("inspect_iso", {{"path", (home.root() / "pipe.iso").string()}});
  ASSERT_FALSE(inspected);
  EXPECT_EQ(inspected.error().message, cases.back().message);
#endif
  for (const auto& c : cases) {
    EXPECT_EQ(prepare_error(c.iso), c.message) << c.iso;
    EXPECT_FALSE(std::filesystem::exists(home.data() / "game" / "SKQP4Z.partial"));
    // An unchanged marker and a ready game show that the refused disc did not disturb the earlier
    // preparation.
    EXPECT_EQ(test::slurp(game() / ".pogo-launcher-ready"), marker);
    EXPECT_TRUE(game::game_ready());
  }

  // Holding the building activity by hand stands in for a real build and blocks preparing and
  // resetting, each with its own message.
  auto build = launcher->state().activities->try_take(core::Activity::Building);
  EXPECT_EQ(prepare_error(demo), "Wait for the runtime build to finish before preparing another disc.");
  auto reset = call("reset_game_files");
  ASSERT_FALSE(reset);
  EXPECT_EQ(reset.error().message, "Wait for the runtime build to finish before resetting game files.");
  build.reset();
  // The preparation refused above must not have left its own activity marked as running.
  EXPECT_FALSE(launcher->state().activities->active(core::Activity::Preparing));
}

TEST_F(Prepare, AThrowWhileHoldingThePreparationReleasesIt) {
  auto table = app::build_command_table();
  // An extra command is added to the real table, so the exception passes through the same
  // dispatcher as a real failure. If the lease were refused, the command would return a value and
  // the check on the result would fail.
  table.command("crash_while_preparing", core::Runs::Blocking).run([](core::CommandContext& ctx) -> bool {
    auto lease = ctx.state.activities->try_take(core::Activity::Preparing);
    if (!lease) return false;
    // Unwinding destroys the lease, and that is what frees the activity; there is no other release
    // in this command.
    throw std::runtime_error("Out of memory.");
  });
  // The table is moved into the launcher, so the command has to be registered before this line.
  // The new launcher has no emit hook and records no events.
  launcher = std::make_unique<app::Launcher>(std::move(table));
  auto crashed = call("crash_while_preparing");
  ASSERT_FALSE(crashed);
  EXPECT_EQ(crashed.error().message, "Out of memory.");
  // A fresh preparation would answer "Already preparing" if the lease had survived the exception.
  EXPECT_EQ(prepare_error(write_disc(author::demo_spec(), "demo.iso")), "");
}

TEST_F(Prepare, SecondPreparationWhileOneRunsIsRefused) {
  auto spec = author::demo_spec();
  // 64 MiB give the first preparation enough work to be still running when the second call
  // arrives.
  spec.files.push_back({"big/blob.bin", Bytes(64u << 20, 0x5A)});
  auto iso = write_disc(spec, "big.iso");
  std::string first;
  // The thread writes first, so it may be read only after join.
  std::thread t([&] { first = prepare_error(iso); });
  while (!launcher->state().activities->active(core::Activity::Preparing)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(prepare_error(iso), "Already preparing");
  // Resetting is not refused while a preparation runs.
  EXPECT_TRUE(call("reset_game_files"));
  t.join();
  EXPECT_EQ(first, "");
  // The game is ready in spite of the reset in between: the reset did not stop the running
  // preparation from finishing its folder.
  EXPECT_TRUE(game::game_ready());
  EXPECT_FALSE(launcher->state().activities->active(core::Activity::Preparing));
}

TEST_F(Prepare, EscapingNamesNeverLeaveTheStagingFolder) {
  auto spec = author::demo_spec();
  // The folder name has two characters so that ".." can overwrite it in place without moving the
  // names that follow it in the table.
  spec.files.push_back({"zz/evil.txt", Bytes{'x'}});
  auto raw = author::build_disc(spec);
  // Rename the folder "zz" to "..": the name sits in the table's string area.
  const std::string needle = std::string("zz") + '\0';
  auto at = std::search(raw.begin(), raw.end(), needle.begin(), needle.end());
  ASSERT_NE(at, raw.end());
  at[0] = '.';
  at[1] = '.';
  auto iso = home.root() / "evil.iso";
  // The changed bytes are written as they stand, without the description, which would no longer
  // match them.
  ASSERT_TRUE(author::write_image(raw, iso));
  EXPECT_EQ(prepare_error(iso), "The disc's file-system table is damaged: the name \"..\" is not allowed.");
  EXPECT_FALSE(std::filesystem::exists(home.data() / "game" / "evil.txt"));
  EXPECT_FALSE(std::filesystem::exists(home.data() / "game" / "SKQP4Z.partial"));
}

#ifndef _WIN32
// A small file system needs a tmpfs mount.
TEST_F(Prepare, FullDiskFailsCleanly) {
  auto small = home.root() / "small";
  std::filesystem::create_directories(small);
  // Mounting needs privileges that an ordinary user lacks, so the test is skipped there.
  if (mount("tmpfs", small.c_str(), "tmpfs", 0, "size=2m") != 0) GTEST_SKIP() << "cannot mount a tmpfs here";
  // From here on the launcher's data lies on the 2 MiB file system, while the disc images stay
  // under the home's root and take none of its space.
  test::set_env("XDG_DATA_HOME", small.c_str());
  auto demo = write_disc(author::demo_spec(), "demo.iso");
  const auto folder = small / "net.kitehollow.lumo-launcher" / "game" / "SKQP4Z";
  EXPECT_EQ(prepare_error(demo), "");
  const auto marker = test::slurp(folder / ".pogo-launcher-ready");
  auto big = author::demo_spec();
  // The 3 MiB file alone exceeds the 2 MiB file system, so this disc cannot fit whatever else is
  // freed.
  big.files.push_back({"big/blob.bin", Bytes(3u << 20, 0x11)});
  // Found before the copy, with the space it needs and the space there is.
  const std::string refused = prepare_error(write_disc(big, "big.iso"));
  // Only the beginning and the end are compared, because the exact figures depend on the file
  // system.
  EXPECT_TRUE(refused.starts_with("There is not enough free space for the game files in " +
                                  (small / "net.kitehollow.lumo-launcher" / "game").string() + ": they need 4.") &&
              refused.ends_with(" MB are free."))
      << refused;
  EXPECT_FALSE(std::filesystem::exists(small / "net.kitehollow.lumo-launcher" / "game" / "SKQP4Z.partial"));
  EXPECT_EQ(test::slurp(folder / ".pogo-launcher-ready"), marker);
  EXPECT_TRUE(game::game_ready());
  // A lazy unmount works even while something on the file system is still in use, so the temporary
  // folder does not stay blocked.
  umount2(small.c_str(), MNT_DETACH);
}
#endif

TEST_F(Prepare, ResetGameFiles) {
  // With no game folder there is nothing to remove, and that counts as success.
  EXPECT_TRUE(call("reset_game_files")) << "never prepared";
  ASSERT_EQ(prepare_error(write_disc(author::demo_spec(), "demo.iso")), "");
  auto ended = platform::spawn({.program = LUMO_TEST_CHILD, .args = {"exit", "0"}});
  ASSERT_TRUE(ended);
  (*ended)->wait();
  // An ended process in the slot is enough for the refusal: what counts is that the slot is
  // filled, not that the process still runs. This spares the test a running game.
  launcher->state().game->store(*ended);
  auto refused = call("reset_game_files");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Close the game first.");
  launcher->state().game->clear();
  ASSERT_TRUE(call("reset_game_files"));
  EXPECT_FALSE(std::filesystem::exists(game()));
  // Resetting removes the game's folder but keeps the record of the active release, so readiness
  // must depend on the folder and not on this file.
  EXPECT_TRUE(std::filesystem::exists(home.data() / "game" / "active-release"));
  EXPECT_FALSE(game::game_ready());
}

TEST_F(Prepare, PreparationRunsAnEarlierCurrentBuildOfTheSameDisc) {
  const std::string disc = LUMO_DEMO_MAIN_DOL_SHA256;
  // The folder name is derived from the disc's digest, which is how preparation can find a build
  // made earlier from the same disc.
  const auto exe = home.data() / "builds" / builder::build_folder_name(disc) / "storage" / "toolchain" / "PogoNative.exe";
  const std::string content = "native game";
  test::spit(exe, content);
  // The four values describe a current build: the same disc, the same builder revision and inputs,
  // and a digest that fits the executable beside it.
  test::spit(exe.parent_path() / "runtime-build.json",
             ordered_json{{"dol_sha256", disc},
                          {"builder_revision", builder::identity().revision},
                          {"builder_inputs", builder::identity_digest()},
                          {"executable_sha256", sha256(Bytes(content.begin(), content.end()))}}
                 .dump());
  ASSERT_EQ(prepare_error(write_disc(author::demo_spec(), "demo.iso")), "");
  auto state = call("get_state");
  ASSERT_TRUE(state);
  const auto& v = std::get<ordered_json>(*state);
  // The test did not set this; preparation found the build and entered it as the runtime.
  EXPECT_EQ(v["settings"]["runtime_override"], exe.string());
  EXPECT_EQ(v["runtime_label"], "built from your disc");
  EXPECT_EQ(v["runtime_ready"], true);
  // The choice must also be on disk, or it would be lost when the launcher is started again.
  EXPECT_EQ(ordered_json::parse(test::slurp(home.data() / "settings.json"))["runtime_override"], exe.string());
}

TEST_F(Prepare, InspectAndPick) {
  auto spec = author::demo_spec();
  auto wbfs = write_disc(spec, "demo.wbfs");
  auto bare = home.root() / "demo";
  // A plain image copied to a name without an extension: it is still readable, but the reported
  // format is empty.
  std::filesystem::copy_file(write_disc(spec, "plain.iso"), bare);
  auto region = spec;
  // SKQE4Z shares its first three characters with the supported ID and is called another region of
  // the game; GALE01 does not and is called a different game.
  region.id = "SKQE4Z";
  auto cube = spec;
  cube.id = "GALE01";
  auto raw = author::build_disc(spec);
  // Bytes 0x20 to 0x5F, 64 in all, are filled so that no NUL ends the title there. It is then
  // reported as "[invalid]".
  std::fill(raw.begin() + 0x20, raw.begin() + 0x60, 'A');
  auto long_title = home.root() / "title.iso";
  ASSERT_TRUE(author::write_image(raw, long_title));

  auto info = [&](const std::filesystem::path& p) {
    auto r = call("inspect_iso", {{"path", p.string()}});
    EXPECT_TRUE(r) << (r ? "" : r.error().message);
    return r ? std::get<ordered_json>(*r) : ordered_json();
  };
  auto w = info(wbfs);
  EXPECT_EQ(w, (ordered_json{{"path", wbfs.string()}, {"game_id", "SKQP4Z"}, {"title", "Pogo: Lumo Quest"},
                             {"format", "WBFS"}, {"size", std::filesystem::file_size(wbfs)}, {"is_wii", false},
                             {"supported", true}, {"message", "PAL release. Ready to prepare."}}));
  EXPECT_EQ(info(bare)["format"], "");
  auto r = info(write_disc(region, "region.iso"));
  EXPECT_EQ(r["supported"], false);
  EXPECT_EQ(r["message"], "This is a different region/version of the game (SKQE4Z). This build supports SKQP4Z (PAL).");
  EXPECT_EQ(info(write_disc(cube, "cube.iso"))["message"],
            "This is not Pogo: Lumo Quest (disc ID GALE01). This build supports SKQP4Z (PAL).");
  EXPECT_EQ(info(long_title)["title"], "[invalid]");
  auto bad = call("inspect_iso", {{"path", (home.root() / "nope.iso").string()}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "Could not read this disc image: " + test::system_text(test::Fault::Missing));

  // pick_iso through a scripted dialog: a choice, then a cancel.
  auto script = home.root() / "dialogs";
  // The answers are used in order: the first dialog returns the path, and the second gets null,
  // which stands for a cancel.
  test::spit(script / "answers.json", ordered_json{{"open_file", {wbfs.string(), nullptr}}}.dump());
  launcher->bridge_dialogs(std::shared_ptr<platform::DialogProvider>(*platform::ScriptedDialogs::load(script)));
  auto picked = call("pick_iso");
  ASSERT_TRUE(picked);
  // Picking a file gives the same object as inspecting its path, so the page can treat both alike.
  EXPECT_EQ(std::get<ordered_json>(*picked), w);
  auto cancelled = call("pick_iso");
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(std::get<ordered_json>(*cancelled), nullptr);
  // The first request is 118 characters long; cutting there leaves out the second request, which
  // the cancelled dialog added.
  EXPECT_EQ(test::slurp(script / "requests.jsonl").substr(0, 118),
            "{\"filters\":[{\"extensions\":[\"iso\",\"wbfs\",\"rvz\",\"wia\",\"ciso\",\"gcz\",\"nfs\"],\"name\":\"Wii disc "
            "images\"}],\"kind\":\"open_file\"}");
}

// The header's ID and title reach the page and the terminal: a NUL no longer cuts the message and an
// escape sequence cannot repaint a terminal.
TEST_F(Prepare, ControlBytesInTheHeaderAreShownEscaped) {
  // The first pair holds the raw header bytes, the rest what the command must answer after
  // escaping.
  struct Case {
    const char* name;
    std::string id, title;
    std::string game_id, shown_title, message;
  };
  const std::string list = ". This build supports SKQP4Z (PAL).";
  // The first ID needs an explicit length, because a string built from a literal alone would stop
  // at the NUL. The last one is split in two literals, since \x9B followed by 2 would be read as
  // one longer escape. Its bytes C2 9B are the UTF-8 form of U+009B, so they are shown as one
  // escape, \x9b, and not as two.
  const std::vector<Case> cases = {
      {"NUL in the ID", std::string("AB\0DEF", 6), "Pogo: Lumo Quest", "AB\\x00DEF", "Pogo: Lumo Quest",
       "This is not Pogo: Lumo Quest (disc ID AB\\x00DEF)" + list},
      {"ESC in the ID and the title", "SKQ\x1b[2", "Pogo\x1b]0;owned\x07 Quest", "SKQ\\x1b[2", "Pogo\\x1b]0;owned\\x07 Quest",
       "This is a different region/version of the game (SKQ\\x1b[2)" + list},
      {"C1 CSI in the ID", "G\xC2\x9B" "2JA", "Pogo: Lumo Quest", "G\\x9b2JA", "Pogo: Lumo Quest",
       "This is not Pogo: Lumo Quest (disc ID G\\x9b2JA)" + list},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto spec = author::demo_spec();
    spec.id = c.id;
    spec.title = c.title;
    auto r = call("inspect_iso", {{"path", write_disc(spec, "odd.iso").string()}});
    ASSERT_TRUE(r) << r.error().message;
    const auto& info = std::get<ordered_json>(*r);
    EXPECT_EQ(info["game_id"], c.game_id);
    EXPECT_EQ(info["title"], c.shown_title);
    EXPECT_EQ(info["supported"], false);
    EXPECT_EQ(info["message"], c.message);
  }
}

}  // namespace
}  // namespace lumo
