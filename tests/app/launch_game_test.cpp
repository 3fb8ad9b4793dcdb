// Launching the stand-in game through the commands: refusals, output relay, save states, stop and exit.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <future>
#include <iterator>
#include <mutex>
#include <set>
#include <thread>

#include "platform/files.hpp"
#include "tests/app/demo_launcher.hpp"
#include "testkit/temp_home.hpp"

namespace lumo {
namespace {

using core::ordered_json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kStandIn = LUMO_STAND_IN_GAME;

// The helpers go through the launcher's commands, as the page does, and look at launcher internals
// only where a test must reach the process itself. The launcher, recorder and temporary home come
// from the base class.
class LaunchGame : public test::DemoLauncherTest {
 protected:
  void TearDown() override {
    // The variable sits in the test process's own environment, so a leftover scenario would be
    // inherited by a game that a later test starts.
    test::unset_env("LUMO_STAND_IN_SCENARIO");
    // Leave no game behind for the next test.
    if (auto game = launcher ? launcher->state().game->get() : nullptr) {
      // The kill comes before the wait because a scenario with "stay" does not end by itself, and
      // waiting first would hang the run.
      game->kill_group();
      game->wait();
    }
  }

  // An accepted launch comes back as an empty string, which is why the tests compare with ""
  // before they wait for events.
  std::string launch_error(const ordered_json& args = ordered_json::object()) { return error_of("launch_game", args); }
  // Reads the whole settings object, changes one field and saves it back, so the other settings
  // keep their values. An empty optional is stored as JSON null, meaning no override. The ASSERT
  // leaves this helper alone, not the calling test.
  void set_runtime(const std::optional<std::string>& path) {
    auto settings = std::get<ordered_json>(*call("get_state"))["settings"];
    settings["runtime_override"] = path ? ordered_json(*path) : ordered_json(nullptr);
    auto r = call("save_settings", {{"settings", settings}});
    ASSERT_TRUE(r) << r.error().message;
  }
  // Prepared, with the stand-in game as a custom runtime, playing `scenario`.
  void ready_to_play(const std::string& scenario) {
    prepare();
    set_runtime(kStandIn.string());
    // The scenario must be in the environment before launch_game runs, because the game inherits
    // it when it is started. Setting it later affects only the following launch.
    test::set_env("LUMO_STAND_IN_SCENARIO", scenario.c_str());
  }
  bool running() { return std::get<ordered_json>(*call("game_running")) == true; }
  fs::path states() const { return home_->data() / "profile" / "savestates"; }

};

// Each step removes the cause of the refusal before it, so the next check in launch_game becomes
// visible. Reordering the checks in the command would change which message appears here.
TEST_F(LaunchGame, RefusalsComeInTheirOrderAndStartNothing) {
  EXPECT_EQ(launch_error(), "Prepare the game from your ISO first.");
  {
    // The game is still unprepared here, so this message also shows that a running build is
    // checked before the preparation. The lease is given back at the closing brace, which lets the
    // later steps go on.
    auto building = launcher->state().activities->try_take(core::Activity::Building);
    EXPECT_EQ(launch_error(), "Wait for the runtime build to finish before launching.");
  }
  prepare();
  // Covers an empty id, one of 65 characters, ids with dots or a slash, and a well-formed id with
  // no file behind it. No runtime is set yet, so the state is evidently checked before the
  // runtime.
  for (const std::string& id : std::vector<std::string>{"", std::string(65, 'a'), "a.b", "a/b", "..", "missing"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(launch_error({{"stateId", id}}), "That save state no longer exists.");
  }
  EXPECT_EQ(launch_error(), "This launcher build has no embedded runtime. Set a custom runtime in Settings under Files.");
  // This file exists and is refused all the same: it lies in the launcher's own builds folder but
  // is not a current build. A path outside that folder, as used next, gets the plain "not found"
  // message instead.
  const auto stale = home_->data() / "builds" / "clean-room-000000000000-old-00000000" / "storage" / "toolchain" /
                     "PogoNative.exe";
  test::spit(stale, "not current");
  set_runtime(stale.string());
  EXPECT_EQ(launch_error(), "Rebuild the native game to apply the latest renderer and overlay updates.");
  const auto missing = home_->root() / "nowhere" / "PogoNative.exe";
  set_runtime(missing.string());
  EXPECT_EQ(launch_error(), "Custom runtime not found: " + missing.string());
  const auto not_executable = home_->root() / "not-executable";
#ifdef _WIN32
  // Text, not a program (Wine would run a "#!" script as a Unix program).
  test::spit(not_executable, "not a program\n");
  const std::string refusal = platform::system_error_text(ERROR_BAD_EXE_FORMAT);
#else
  test::spit(not_executable, "#!/bin/sh\n");
  const std::string refusal = "Permission denied";
#endif
  set_runtime(platform::path_text(not_executable));
  EXPECT_EQ(launch_error(), "Could not start the game: " + refusal);
  // A start that failed must leave the process slot empty, or the next launch would be refused as
  // already running.
  EXPECT_FALSE(launcher->state().game->holds_process());
  EXPECT_FALSE(running());
}

TEST_F(LaunchGame, OutputReachesThePageInBatchesAndTheLogKeepsTheLast4000Lines) {
  // 4001 numbered lines are one more than the log keeps, so the oldest output has to be dropped
  // even before the edge lines and stderr lines are counted.
  ready_to_play("edge-lines,stderr:2,lines:4001,exit:3");
  ASSERT_EQ(launch_error(), "");
  auto exit = recorder->wait("game-exit");
  ASSERT_TRUE(exit);
  EXPECT_EQ(*exit, 3);
  // The exit is noticed by polling, so the last lines of either stream may still be on their way.
  ASSERT_TRUE(recorder->wait_until([](const auto& events) {
    // Both flags start again at false on each call and the whole event list is scanned, because
    // the two streams can finish in either order.
    bool last_out = false, last_err = false;
    for (const auto& [name, payload] : events) {
      if (name != "game-log") continue;
      for (const auto& l : payload) {
        last_out = last_out || l["line"] == "[stand-in] line 4001";
        last_err = last_err || l["line"] == "[stand-in] stderr line 2";
      }
    }
    return last_out && last_err;
  }));

  std::size_t lines = 0, batches = 0;
  std::vector<std::pair<std::string, std::string>> all;
  for (const auto& batch : recorder->of("game-log")) {
    ++batches;
    EXPECT_LE(batch.size(), 500u);
    for (const auto& l : batch) {
      EXPECT_EQ(l.begin().key(), "line");  // members in the order line, stream
      all.emplace_back(l["line"].get<std::string>(), l["stream"].get<std::string>());
      lines += l["line"].get<std::string>().starts_with("[stand-in] line ");
    }
  }
  EXPECT_EQ(lines, 4001u);
  // With at most 500 lines in a batch, 4001 lines need at least nine: eight full batches carry
  // 4000 and one line is left over.
  EXPECT_GE(batches, 9u);
  auto has = [&](const std::string& line, const std::string& stream) {
    return std::find(all.begin(), all.end(), std::pair(line, stream)) != all.end();
  };
  EXPECT_TRUE(has("abc", "out"));
  EXPECT_TRUE(has("[stand-in] stderr line 1", "err"));
  for (const auto& [line, stream] : all) {
    EXPECT_FALSE(line.empty());
    EXPECT_FALSE(line.ends_with("\r"));
  }
  bool replaced = false;
  // The three bytes are the UTF-8 form of U+FFFD, the replacement character.
  for (const auto& [line, stream] : all) replaced = replaced || line.find("\xEF\xBF\xBD") != std::string::npos;
  EXPECT_TRUE(replaced) << "bytes that are not UTF-8 arrive as replacement characters";
  // Only the line that begins with the exact words counts as a save state.
  EXPECT_EQ(recorder->of("state-saved").size(), 1u);

  const auto kept = logs();
  ASSERT_EQ(kept.size(), 4000u);
  // The streams are read apart, so a late stderr line may follow the last stdout line.
  std::vector<std::string> out;
  std::copy_if(kept.begin(), kept.end(), std::back_inserter(out),
               [](const std::string& l) { return !l.starts_with("[stand-in] stderr line "); });
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.back(), "[stand-in] line 4001");
}

TEST_F(LaunchGame, TheGameReceivesItsFilesAndEnvironment) {
  // The single numbered line comes after the echoed configuration and serves as an end mark: once
  // it is logged, the echoed lines can be searched.
  ready_to_play("echo-config,lines:1,exit:0");
  test::set_env("KSTR_FPS_LOG", "planted");         // removed: fps_log is off
  test::set_env("KSTR_LOAD_STATE", "planted");      // removed: no state named
  test::set_env("KSTR_NO_GPU_TEXGEN", "planted");   // untouched while gpu_vertices is off
  test::set_env("KSTR_LUMO_UNLISTED", "planted");   // not the launcher's: untouched
  ASSERT_EQ(launch_error(), "");
  // The game was started with its own copy of the environment by the time launch_game answered, so
  // the planted values can be taken out of the test process here.
  for (const char* name : {"KSTR_FPS_LOG", "KSTR_LOAD_STATE", "KSTR_NO_GPU_TEXGEN", "KSTR_LUMO_UNLISTED"}) test::unset_env(name);
  ASSERT_TRUE(recorder->wait("game-exit"));
  ASSERT_TRUE(wait_logged("[stand-in] line 1"));
  const auto profile = home_->data() / "profile";
  const auto game = home_->data() / "game" / "SKQP4Z";
  const auto kept = logs();
  // Compares whole lines, so a variable with a wrong value counts as missing.
  auto has = [&](const std::string& line) { return std::find(kept.begin(), kept.end(), line) != kept.end(); };
  // The order of these entries is not checked, only that each one occurs in the log.
  const std::string expected[] = {
      "[stand-in] arg 1: " + game.string(),
      "[stand-in] arg 2: " + (profile / "config.toml").string(),
      "[stand-in] env KSTR_FPS_LOG unset",
      "[stand-in] env KSTR_LOAD_STATE unset",
      "[stand-in] env KSTR_NO_GPU_TEXGEN=planted",
      "[stand-in] env KSTR_LUMO_UNLISTED=planted",
      "[stand-in] env KSTR_WALLTB=1",
      "[stand-in] env KSTR_SINGLE_VI=1",
      "[stand-in] env KSTR_NO_GPU_VERTEX=1",
      "[stand-in] env KSTR_RENDER_WAIT_FILE=" + (profile / "render-wait.txt").string(),
      "[stand-in] env KSTR_STATE_DIR=" + (profile / "savestates").string(),
      "[stand-in] env KSTR_INPUT_MAP=" + (profile / "input-map.txt").string(),
      "[stand-in] env KSTR_INPUT_MAP_DIR=" + (profile / "input-maps").string(),
      "[stand-in] env KSTR_PROMPT_PACK=" + (profile / "button-prompts.bin").string(),
      // The launch itself writes the input maps and builds the pack before the game starts.
      "[stand-in] prompt pack 131080 bytes",
      "[stand-in] prompt-mode: 6 auto",
      "[stand-in] input map input-map.txt: 0 bindings, pointer=auto, nunchuk_stick=left, motion=false",
      "[stand-in] input map controller-0.txt: 0 bindings, pointer=auto, nunchuk_stick=left, motion=false",
      "[stand-in] env KSTR_DOL_SHA256=" + std::string(LUMO_DEMO_MAIN_DOL_SHA256),
      "[stand-in] env KSTR_PROGRAM_CACHE_DIR=" + (home_->data() / "cache" / "program-cache").string(),
  };
  for (const auto& line : expected) EXPECT_TRUE(has(line)) << line;
  EXPECT_TRUE(fs::exists(profile / "nand" / "shared2" / "sys" / "SYSCONF"));
}

TEST_F(LaunchGame, AGameThatCrashesReportsItsStatus) {
  ready_to_play("lines:2,crash");
  ASSERT_EQ(launch_error(), "");
  auto exit = recorder->wait("game-exit");
  ASSERT_TRUE(exit);
#ifdef _WIN32
  // 0xC0000005 is 3221225477 unsigned; less 4294967296 this gives -1073741819.
  EXPECT_EQ(*exit, -1073741819) << "0xC0000005 as a signed 32-bit number";
#else
  // Death by a signal is reported the way shells do it, as 128 plus the signal number: with
  // SIGSEGV as 11 that is 139.
  EXPECT_EQ(*exit, 128 + SIGSEGV);
#endif
  // What the game printed before it crashed must still reach the log.
  EXPECT_TRUE(wait_logged("[stand-in] line 2"));
  EXPECT_FALSE(running());
}

TEST_F(LaunchGame, SaveStatesAreReportedListedAndHandedBack) {
  ready_to_play("save-after:0,exit:0");
  ASSERT_EQ(launch_error(), "");
  ASSERT_TRUE(recorder->wait("state-saved"));
  // The second launch below would be refused while the first game is still running, so the saved
  // state alone is not enough to wait for.
  ASSERT_TRUE(recorder->wait("game-exit"));
  const auto listed = std::get<ordered_json>(*call("list_states"));
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["compatible"], true);
  EXPECT_TRUE(listed[0]["thumbnail"].get<std::string>().starts_with("data:image/bmp;base64,"));
  // The id is the state's file name without ".kstate", as the path built for the second launch
  // shows.
  const auto id = listed[0]["id"].get<std::string>();

  test::set_env("LUMO_STAND_IN_SCENARIO", "echo-config,lines:1,exit:0");
  ASSERT_EQ(launch_error({{"stateId", id}}), "");
  // The recorder counts from the start of the test, so 2 asks for the second game's exit and
  // cannot be satisfied by the first.
  ASSERT_TRUE(recorder->wait("game-exit", 2));
  ASSERT_TRUE(wait_logged("[stand-in] line 1"));
  const auto kept = logs();
  const auto line = "[stand-in] env KSTR_LOAD_STATE=" + (states() / (id + ".kstate")).string();
  EXPECT_NE(std::find(kept.begin(), kept.end(), line), kept.end()) << line;
}

TEST_F(LaunchGame, StopEndsTheGameAndTheWatcherReportsOne) {
  // The game ignores a request to terminate and does not end by itself, so stop_game succeeds only
  // if it ends the process by force.
  ready_to_play("ignore-term,stay");
  EXPECT_EQ(std::get<ordered_json>(*call("stop_game")), false) << "no game yet";
  ASSERT_EQ(launch_error(), "");
  EXPECT_TRUE(running());
  EXPECT_EQ(launch_error(), "The game is already running.");
  EXPECT_EQ(std::get<ordered_json>(*call("stop_game")), true);
  auto exit = recorder->wait("game-exit");
  ASSERT_TRUE(exit);
  // A stopped game reports plain 1, unlike a crash, which on POSIX gives 128 plus the signal
  // number.
  EXPECT_EQ(*exit, 1);
  EXPECT_FALSE(running());
  EXPECT_EQ(std::get<ordered_json>(*call("stop_game")), false) << "the watcher emptied the slot";
}

TEST_F(LaunchGame, EachLaunchReportsItsOwnCodeEvenAfterAQuickRelaunch) {
  ready_to_play("exit:3");
  ASSERT_EQ(launch_error(), "");
  // Keeps a reference to the first process, so the test can wait on it whatever happens to the
  // launcher's slot meanwhile.
  auto first = launcher->state().game->get();
  ASSERT_TRUE(first);
  first->wait();  // ended, and the watcher's 400 ms have not passed
  test::set_env("LUMO_STAND_IN_SCENARIO", "exit:5");
  ASSERT_EQ(launch_error(), "");
  // The first end is reported before the second launch goes on, and each with its own code.
  auto a = recorder->wait("game-exit", 1), b = recorder->wait("game-exit", 2);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->get<int>(), 3);
  EXPECT_EQ(b->get<int>(), 5);
  // 900 ms spans more than two of the watcher's 400 ms rounds, enough for a duplicate report to
  // show up. The zero timeout that follows then just looks at what has arrived.
  std::this_thread::sleep_for(std::chrono::milliseconds(900));
  EXPECT_FALSE(recorder->wait("game-exit", 3, std::chrono::milliseconds(0))) << "no end is reported twice";
  EXPECT_FALSE(launcher->state().game->holds_process());
}

TEST_F(LaunchGame, AnAreaStartReachesTheGameAndTheNextPlayRestoresTheFrontend) {
  ready_to_play("echo-config,exit:0");
  const auto archive = home_->data() / "game" / "SKQP4Z" / "files" / "default.rcf";
  const auto record = fs::path(archive.string() + ".episodes");
  // Taken before any launch, so the later comparisons are against the archive exactly as
  // preparation left it.
  const auto before = test::slurp(archive);
  const auto chapters = std::get<ordered_json>(*call("list_chapters"));
  ASSERT_EQ(chapters.size(), 10u);
  EXPECT_EQ(chapters[3].dump(), R"({"id":"L3","number":3})");

  // skipMenus given with the call decides for this launch; the next launch leaves it out.
  ASSERT_EQ(launch_error({{"episode", "L3"}, {"skipMenus", true}}), "");
  ASSERT_TRUE(recorder->wait("game-exit"));
  EXPECT_TRUE(wait_logged("[stand-in] frontend start: L3, menus skipped"));
  // The record beside the archive exists while the archive is altered for an area start, and goes
  // away once the frontend is restored.
  EXPECT_TRUE(fs::exists(record));

  // Without skipMenus the stored setting decides.
  ASSERT_TRUE(call("set_start_direct", {{"direct", false}}));
  ASSERT_EQ(launch_error({{"episode", "L5"}}), "");
  ASSERT_TRUE(recorder->wait("game-exit", 2));
  EXPECT_TRUE(wait_logged("[stand-in] frontend start: L5, title flow"));

  ASSERT_EQ(launch_error(), "");
  ASSERT_TRUE(recorder->wait("game-exit", 3));
  EXPECT_TRUE(wait_logged("[stand-in] frontend start: L0, title flow"));
  EXPECT_EQ(test::slurp(archive), before) << "a normal launch restores the frontend byte for byte";
  EXPECT_FALSE(fs::exists(record));

  // L10 lies past the ten listed chapters. It is refused before the archive is touched, as the
  // comparison after it shows.
  EXPECT_EQ(launch_error({{"episode", "L10"}}), "This area is not present on the disc.");
  EXPECT_EQ(test::slurp(archive), before);
  ASSERT_TRUE(call("set_start_direct", {{"direct", true}}));
}

// Either call may win, so the test checks that exactly one succeeded, not which. "stay" keeps the
// winner alive, so the loser is refused however late it is handled; TearDown then ends the game.
TEST_F(LaunchGame, OfTwoOverlappingLaunchesOneStarts) {
  ready_to_play("stay");
  std::promise<core::CallResult> first, second;
  launcher->dispatcher().call_async("launch_game", "{}", [&](core::CallResult r) { first.set_value(std::move(r)); });
  launcher->dispatcher().call_async("launch_game", "{}", [&](core::CallResult r) { second.set_value(std::move(r)); });
  // Both results are awaited before the test can leave, which keeps the promises alive for the
  // callbacks that refer to them.
  auto a = first.get_future().get(), b = second.get_future().get();
  EXPECT_NE(a.has_value(), b.has_value());
  // Picks the loser: if the first call started the game, the error is in the second, otherwise in
  // the first.
  EXPECT_EQ((a ? b : a).error().message, "The game is already running.");
  EXPECT_TRUE(running());
}

}  // namespace
}  // namespace lumo
