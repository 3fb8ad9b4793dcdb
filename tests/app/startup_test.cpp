/*
 * Checks what the launcher reports and does once it is started: the state view, the runtime label,
 * the rule for a ready game, the running-game query and the opening of folders. The tests prepare
 * files and environment variables first where the start depends on them, build a Launcher, and
 * then talk to it through its dispatcher. Child processes stand in for the game and for the
 * system's file browser. Environment changes affect the whole test process, so the fixture undoes
 * them after each test.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>
#include <vector>

#include "app/commands.hpp"
#include "app/launcher.hpp"
#include "game/game_folder.hpp"
#include "platform/subprocess.hpp"
#include "testkit/temp_home.hpp"
#include "platform/folders.hpp"

namespace lumo {
namespace {

using core::ordered_json;
using test::slurp;
using test::spit;

// Helper program that plays the game. Its arguments are commands carried out in order, so `sleep
// 300 exit 7` ends with status 7 after the pause.
const std::filesystem::path kChild = LUMO_TEST_CHILD;

class Startup : public ::testing::Test {
 protected:
  // An empty `old_path_` means there is no PATH to put back; otherwise the search path would keep
  // pointing into this test's temporary folder.
  void TearDown() override {
    test::unset_env("LUMO_REPO");
    test::unset_env("LUMO_TEST_CHILD_RECORD");
    if (!old_path_.empty()) test::set_env("PATH", old_path_);
  }
  ordered_json state_of(app::Launcher& l) {
    auto r = l.dispatcher().call("get_state", ordered_json::object());
    EXPECT_TRUE(r);
    return std::get<ordered_json>(*r);
  }
  // Puts a recording file browser (xdg-open, or explorer.exe on Windows) first on PATH; returns the
  // file it writes its argument to.
  std::filesystem::path fake_file_browser() {
    auto bin = home.root() / "bin";
    auto log = home.root() / "opened.txt";
#ifdef _WIN32
    std::filesystem::create_directories(bin);
    std::filesystem::copy_file(kChild, bin / "explorer.exe");
    // Children inherit this variable, and it makes the helper record its argument instead of
    // running commands. A test that also starts the helper as the game has to remove it from that
    // child's environment.
    test::set_env("LUMO_TEST_CHILD_RECORD", platform::path_text(log));
    const char separator = ';';
#else
    // The script appends, so the log collects one line per opened folder in the order of the
    // calls.
    spit(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + log.string() + "'\n");
    std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
    const char separator = ':';
#endif
    // Has to be read before PATH is changed, as TearDown restores exactly this value. The fake
    // folder goes in front so that it is found before a real file browser.
    old_path_ = platform::env_var("PATH").value_or("");
    test::set_env("PATH", platform::path_text(bin) + separator + old_path_);
    return log;
  }

  test::TempDataHome home;
  std::string old_path_;
};

// ordered_json keeps insertion order, so the comparison pins the order of the members as well as
// their names.
TEST_F(Startup, FirstStartStateView) {
  app::Launcher l(app::build_command_table());
  auto v = state_of(l);
  std::vector<std::string> members;
  for (const auto& [k, _] : v.items()) members.push_back(k);
  EXPECT_EQ(members, (std::vector<std::string>{"settings", "data_dir", "game_ready", "game_dir", "runtime_embedded",
                                               "runtime_ready", "runtime_label", "builder_available",
                                               "builder_pack_downloadable", "building", "running", "version"}));
  EXPECT_EQ(v["settings"], core::settings_to_json(core::Settings{}));
  EXPECT_EQ(v["data_dir"], home.data().string());
  EXPECT_EQ(v["game_dir"], (home.data() / "game" / "SKQP4Z").string());
  EXPECT_EQ(v["game_ready"], false);
  EXPECT_EQ(v["runtime_embedded"], false);
  EXPECT_EQ(v["runtime_label"], "no runtime embedded");
  EXPECT_EQ(v["builder_pack_downloadable"], false);
  EXPECT_EQ(v["running"], false);
  EXPECT_EQ(v["version"], "0.1.1");
  EXPECT_FALSE(std::filesystem::exists(home.data() / "settings.json"));
}

// With `LUMO_REPO` set, the runtime found under export/build appears as `runtime_override` in the
// state, but it must not reach settings.json, where it would outlast the variable.
TEST_F(Startup, DeveloperRuntimeFromLumoRepoStaysInMemory) {
  auto repo = home.root() / "repo";
  spit(repo / "export" / "build" / "LumoQuest.exe", "MZ");
  test::set_env("LUMO_REPO", platform::path_text(repo));
  app::Launcher l(app::build_command_table());
  auto v = state_of(l);
  EXPECT_EQ(v["settings"]["runtime_override"], (repo / "export" / "build" / "LumoQuest.exe").string());
  EXPECT_EQ(v["runtime_label"], "custom runtime");
  EXPECT_EQ(v["runtime_ready"], true);
  EXPECT_FALSE(std::filesystem::exists(home.data() / "settings.json"));
}

TEST_F(Startup, RuntimeLabels) {
  struct Case {
    std::string override_path;
    const char* label;
    bool ready;
  };
  auto existing = home.root() / "custom" / "game.exe";
  spit(existing, "MZ");
  // The label depends on where the path lies and readiness on whether the file exists, so the two
  // vary independently. `builds-old` shows that the match is on whole folder names: as plain text
  // it also begins with `builds`.
  std::vector<Case> cases = {
      {(home.root() / "missing.exe").string(), "custom runtime", false},
      {existing.string(), "custom runtime", true},
      {(home.data() / "builds" / "clean-room-1" / "PogoNative.exe").string(), "built from your disc", false},
      {(home.data() / "builds-old" / "PogoNative.exe").string(), "custom runtime", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.override_path);
    // Settings are read at the start, so each case writes its file first and builds a new
    // launcher.
    spit(home.data() / "settings.json", ordered_json{{"runtime_override", c.override_path}}.dump());
    app::Launcher l(app::build_command_table());
    auto v = state_of(l);
    EXPECT_EQ(v["runtime_label"], c.label);
    EXPECT_EQ(v["runtime_ready"], c.ready);
  }
}

// Ready takes two things: a marker holding the release's digest, with surrounding white space
// ignored, and an existing sys/main.dol. The file contains only "dol" here, so its own digest is
// not compared.
TEST_F(Startup, GameReadyRule) {
  app::Launcher l(app::build_command_table());
  auto game = home.data() / "game" / "SKQP4Z";
  const auto digest = game::releases().front().main_dol_sha256;
  spit(game / ".pogo-launcher-ready", "  " + digest + "\n");
  EXPECT_FALSE(game::game_ready()) << "no main.dol";
  spit(game / "sys" / "main.dol", "dol");
  EXPECT_TRUE(game::game_ready());
  EXPECT_EQ(state_of(l)["game_ready"], true);
  auto changed = digest;
  // Swaps one character for another hexadecimal digit, so the marker keeps its length and form and
  // differs only in value.
  changed[0] = changed[0] == 'a' ? 'b' : 'a';
  spit(game / ".pogo-launcher-ready", changed);
  EXPECT_FALSE(game::game_ready());
  spit(home.data() / "game" / "active-release", "UNKNOWN");
  EXPECT_EQ(game::game_folder().root(), game) << "an unknown release selects the first record";
}

// The query looks at the process itself: after the kill it answers false although the slot still
// holds the process, which remains available to whoever waits for its status.
TEST_F(Startup, GameRunningAsksTheProcessWithoutClearingTheSlot) {
  app::Launcher l(app::build_command_table());
  auto call = [&] { return std::get<ordered_json>(*l.dispatcher().call("game_running", ordered_json::object())); };
  EXPECT_EQ(call(), false);
  auto p = platform::spawn({.program = platform::path_text(kChild), .args = {"sleep", "30000"}});
  ASSERT_TRUE(p) << p.error();
  l.state().game->store(*p);
  EXPECT_EQ(call(), true);
  EXPECT_EQ(state_of(l)["running"], true);
  (*p)->kill_group();
#ifdef _WIN32
  EXPECT_EQ((*p)->wait(), 1);
#else
  // A process ended by a signal is reported as 128 plus the signal number, 137 for SIGKILL.
  EXPECT_EQ((*p)->wait(), 128 + SIGKILL);
#endif
  EXPECT_EQ(call(), false);
  EXPECT_TRUE(l.state().game->holds_process());
}

// Three threads keep asking whether the game runs while a fourth keeps starting file browsers.
// Code that collected any finished child, or took the status during a query, could swallow the
// game's exit status, and the wait would then not return 7.
TEST_F(Startup, TheGameOwnsItsExitStatusWhileQueriesAndFolderOpeningsRace) {
  fake_file_browser();
  app::Launcher l(app::build_command_table());
  // The game, unlike the file browser, runs its commands.
  auto p = platform::spawn({.program = platform::path_text(kChild),
                            .args = {"sleep", "300", "exit", "7"},
                            .environment = {{"LUMO_TEST_CHILD_RECORD", std::nullopt}}});
  ASSERT_TRUE(p) << p.error();
  l.state().game->store(*p);
  std::atomic<bool> stop{false};
  std::vector<std::thread> racers;
  for (int i = 0; i < 3; ++i) {
    racers.emplace_back([&] {
      while (!stop) (void)l.dispatcher().call("game_running", ordered_json::object());
    });
  }
  racers.emplace_back([&] {
    while (!stop) (void)l.dispatcher().call("open_folder", ordered_json{{"which", "data"}});
  });
  EXPECT_EQ((*p)->wait(), 7);
  // The racers run until the game's status has been read, and are joined before the launcher they
  // use is destroyed.
  stop = true;
  for (auto& t : racers) t.join();
  EXPECT_EQ((*p)->try_wait(), 7) << "the status stays with its owner once seen";
  EXPECT_EQ(std::get<ordered_json>(*l.dispatcher().call("game_running", ordered_json::object())), false);
}

// The folders do not have to exist beforehand, since the command creates them, and an unknown name
// selects the data folder.
TEST_F(Startup, OpenFolderPicksAndCreatesTheFolder) {
  auto log = fake_file_browser();
  app::Launcher l(app::build_command_table());
  struct Case {
    const char* which;
    std::filesystem::path folder;
  };
  std::vector<Case> cases = {
      {"states", home.data() / "profile" / "savestates"},
      {"profile", home.data() / "profile"},
      {"game", home.data() / "game" / "SKQP4Z"},
      {"data", home.data()},
      {"anything", home.data()},
  };
  std::string expected;
  for (const auto& c : cases) {
    auto r = l.dispatcher().call("open_folder", ordered_json{{"which", c.which}});
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(std::get<ordered_json>(*r), nullptr);
    EXPECT_TRUE(std::filesystem::is_directory(c.folder)) << c.which;
    expected += platform::path_text(c.folder) + "\n";
    // The command returns without waiting for the browser, so the log is polled for up to two
    // seconds, 200 times 10 ms. `expected` grows with each case, which also catches a folder
    // opened twice.
    for (int i = 0; i < 200 && slurp(log) != expected; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(slurp(log), expected);
  }
  auto missing = l.dispatcher().call("open_folder", ordered_json::object());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "Invalid argument `which` for command `open_folder`: the argument is missing.");
  // Gives a browser started by mistake time to write its line before the log is compared.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(slurp(log), expected) << "nothing more was opened";
}

TEST_F(Startup, OpenFolderReportsTheSystemErrorWhenNoBrowserStarts) {
  // Saved by hand because this test does not use fake_file_browser, and TearDown restores PATH
  // only from this member.
  old_path_ = platform::env_var("PATH").value_or("");
  test::set_env("PATH", platform::path_text(home.root() / "empty"));
  app::Launcher l(app::build_command_table());
  auto r = l.dispatcher().call("open_folder", ordered_json{{"which", "data"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, test::system_text(test::Fault::Missing));
}

}  // namespace
}  // namespace lumo
