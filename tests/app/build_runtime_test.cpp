// The native build through the build_runtime command, with the stand-in builder really compiling.
// Windows has no Python or compiler here: a fake python.exe reports what it was handed and installs
// the stand-in game as the build.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "builder/identity.hpp"
#include "builder/pack.hpp"
#include "tests/app/demo_launcher.hpp"
#include "testkit/temp_home.hpp"
#include "platform/folders.hpp"
#include "platform/sha256.hpp"
#ifdef LUMO_PACK_SERVER
#include "tests/builder/pack_server.hpp"
#endif

namespace lumo {
namespace {

using core::ordered_json;
namespace fs = std::filesystem;

const fs::path kStagedBuilder = LUMO_STAGED_BUILDER;
// Helper program that can sleep for a given time; it plays the running game below.
const fs::path kChild = LUMO_TEST_CHILD;
#ifdef _WIN32
const fs::path kFakePython = LUMO_FAKE_PYTHON;
const fs::path kStandInGame = LUMO_STAND_IN_GAME;
constexpr char kPathSeparator = ';';
#else
constexpr char kPathSeparator = ':';
#endif

// A Python that runs the builder: the system's own, or on Windows the fake with the game beside it.
void install_python(const fs::path& folder) {
#ifdef _WIN32
  fs::create_directories(folder);
  // Removed first: the Windows C++ library's copy_file cannot overwrite.
  for (const char* name : {"python.exe", "PogoNative.exe"}) fs::remove(folder / name);
  fs::copy_file(kFakePython, folder / "python.exe");
  fs::copy_file(kStandInGame, folder / "PogoNative.exe");
#else
  (void)folder;
#endif
}

// The tests pick a builder through environment variables, which the whole process shares. SetUp
// therefore gives each test the same starting point, and a test then changes only the variables it
// is about.
class BuildRuntime : public test::DemoLauncherTest {
 protected:
  void SetUp() override {
    // Read before anything below replaces PATH, so TearDown can put back the real one.
    saved_path_ = platform::env_var("PATH").value_or("");
    test::DemoLauncherTest::SetUp();
#ifdef _WIN32
    install_python(home_->root() / "python-bin");
    // The fake leads PATH so that it is found before any Python already installed; the rest of
    // PATH stays behind it.
    test::set_env("PATH", platform::path_text(home_->root() / "python-bin") + ";" + saved_path_);
#else
    // The system's own tools, so the PATH a builder sees is not rewritten by a version manager's shims.
    test::set_env("PATH", "/usr/local/bin:/usr/bin:/bin");
#endif
    // The staged builder is the default; tests that need a pack or no builder at all unset this
    // again.
    test::set_env("POGO_NATIVE_BUILDER_ROOT", platform::path_text(kStagedBuilder));
    // Cleared so that values from the developer's own shell cannot steer a build.
    for (const char* name : {"POGO_BUILDER_PACK", "LUMO_STAND_IN_BUILDER", "PYTHONPATH", "PYTHONHOME"}) test::unset_env(name);
  }
  void TearDown() override {
    // Drops the download source a test may have set, which would otherwise stay in force for the
    // tests after it.
    builder::set_builder_source_for_tests(std::nullopt);
    test::set_env("PATH", saved_path_);
    for (const char* name : {"POGO_BUILDER_PACK", "LUMO_STAND_IN_BUILDER", "PYTHONPATH"}) test::unset_env(name);
  }

  // Runs a whole build and waits for its end. An empty string means success; otherwise it is the
  // message the page would get.
  std::string build_error() { return error_of("build_runtime"); }
  // Starts build_runtime and waits until `started` holds for the events so far.
  template <class Pred>
  std::future<core::CallResult> start_build(Pred started) {
    // The callback may run long after this function has returned, so it shares ownership of the
    // promise and does not refer to a local one.
    auto done = std::make_shared<std::promise<core::CallResult>>();
    auto answer = done->get_future();
    launcher->dispatcher().call_async("build_runtime", "{}", [done](core::CallResult r) { done->set_value(std::move(r)); });
    // EXPECT and not ASSERT, because gtest's fatal checks cannot be used in a function that
    // returns a value. The caller gets the future even when the wait ran out.
    EXPECT_TRUE(recorder->wait_until(started));
    return answer;
  }
  // The value of the builder's "[builder] <key> ..." report line.
  std::string reported(const std::string& key) {
    // The key must include its own separator: "env PATH=" gives just the value, while "env
    // PYTHONHOME" without the equals sign matches the line for an unset variable and gives "
    // unset", with the leading space.
    const std::string prefix = "[builder] " + key;
    std::string found;
    for (const auto& l : logs()) {
      // The last match wins, so after several builds this is the latest one's report. No match
      // gives an empty string.
      if (l.starts_with(prefix)) found = l.substr(prefix.size());
    }
    return found;
  }
  // Keeps the grouping: one inner list for each runtime-build-log event, holding the lines that
  // event carried.
  std::vector<std::vector<std::string>> build_batches() {
    std::vector<std::vector<std::string>> batches;
    for (const auto& payload : recorder->of("runtime-build-log")) {
      auto& b = batches.emplace_back();
      for (const auto& l : payload) b.push_back(l.at("line").get<std::string>());
    }
    return batches;
  }
  // The folder name is derived from the hash of the disc's main.dol, so building the same disc
  // again lands in the same folder.
  fs::path executable() const {
    return home_->data() / "builds" / builder::build_folder_name(LUMO_DEMO_MAIN_DOL_SHA256) / "storage" / "toolchain" /
           "PogoNative.exe";
  }
  // Null as long as no runtime has been chosen or built.
  ordered_json runtime_override() { return state()["settings"]["runtime_override"]; }
  // Folders and programs the builder names itself, in whatever spelling its system gives them.
  bool reported_is(const std::string& key, const fs::path& expected) {
    std::error_code ec;
    // Asks whether both paths lead to the same file or folder, so links and short names do not
    // matter. With the error code, a path that does not exist gives false and does not throw.
    return fs::equivalent(platform::path_from_utf8(reported(key)), expected, ec);
  }
  // The builder root as the launcher holds it: absolute, as found through the environment.
  std::vector<std::string> expected_args(const fs::path& builder, const std::optional<fs::path>& pack) {
    // The whole list is compared, order included. The --dest folder comes from the executable by
    // going up three times, past toolchain and storage to the build folder. The job count is
    // capped at 10: 16 processors give 10, 4 give 4.
    std::vector<std::string> args = {platform::path_text(fs::absolute(builder) / "tools" / "clean_room_build.py"),
                                     "--dest",
                                     platform::path_text(executable().parent_path().parent_path().parent_path()),
                                     "--dol",
                                     platform::path_text(home_->data() / "game" / "SKQP4Z" / "sys" / "main.dol"),
                                     "--resume",
                                     "--expected-builder-revision",
                                     builder::identity().revision,
                                     "--jobs",
                                     // The system's count, as the launcher asks for it: under Wine the C
                                     // library's follows this process's affinity, the system's does not.
                                     std::to_string(std::min(platform::logical_processor_count(), 10u)),
                                     "--reuse-deps"};
    // Only a pack brings its own dependencies; without one the builder gets no --deps at all.
    if (pack) args.insert(args.end(), {"--deps", platform::path_text(*pack / "deps")});
    return args;
  }

  std::string saved_path_;
};

// Meets the refusals one obstacle at a time: no prepared disc, a running game, no builder, and a
// builder whose content was changed. Each obstacle is cleared before the next is set up.
TEST_F(BuildRuntime, RefusalsComeInTheirOrderAndLeaveTheRuntimeAlone) {
  EXPECT_EQ(build_error(), "Prepare and verify your disc first.");
  prepare();
  // Sleeps for 30 seconds, long enough to be alive when the build command looks, and is killed
  // right after the check.
  auto game = platform::spawn({.program = platform::path_text(kChild), .args = {"sleep", "30000"}});
  ASSERT_TRUE(game);
  launcher->state().game->store(*game);
  EXPECT_EQ(build_error(), "Close the game before rebuilding its runtime.");
  (*game)->kill_group();
  (*game)->wait();
  // Without this the next build could still be refused because of the game and not because of the
  // builder.
  launcher->state().game->clear();

  test::unset_env("POGO_NATIVE_BUILDER_ROOT");
  EXPECT_EQ(build_error(), "The verified game-builder download is not configured in this launcher.");
  // A builder whose inputs differ from the identity by one byte is no builder at all.
  const auto changed = home_->root() / "changed-builder";
  // The change is made in a copy, because the other tests build with the staged folder.
  fs::copy(kStagedBuilder, changed, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  std::string config = test::slurp(changed / "config.toml");
  // Flips the lowest bit of the first byte. The file keeps its size, so only a check of its
  // content can notice.
  config[0] ^= 1;
  test::spit(changed / "config.toml", config);
  test::set_env("POGO_NATIVE_BUILDER_ROOT", platform::path_text(changed));
  EXPECT_EQ(build_error(), "The verified game-builder download is not configured in this launcher.");
  EXPECT_EQ(runtime_override(), nullptr);
  EXPECT_FALSE(state()["builder_available"]);
}

TEST_F(BuildRuntime, FailedBuildsSayWhyKeepTheirOutputAndKeepTheRuntime) {
  prepare();
  struct Case {
    const char* steps;
    const char* message;
  };
  // A builder ended by a signal is reported the way shells do it, as 128 plus the signal number:
  // signal 9 gives 137.
  const Case cases[] = {
      {"exit:2", "Native build failed with exit code: 2. See the Log tab for its output."},
#ifndef _WIN32
      {"kill:9", "Native build failed with exit code: 137. See the Log tab for its output."},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.steps);
    test::set_env("LUMO_STAND_IN_BUILDER", c.steps);
    EXPECT_EQ(build_error(), c.message);
    EXPECT_EQ(runtime_override(), nullptr);
    // A failed build must give up its Building mark, or the next case would be refused as a second
    // build.
    EXPECT_FALSE(launcher->state().activities->active(core::Activity::Building));
    EXPECT_FALSE(reported("args ").empty()) << "the builder's output stays in the log";
  }
}

TEST_F(BuildRuntime, SystemModeRunsPythonFromPathAndMakesTheBuildTheRuntime) {
  prepare();
  // Nothing of the launcher's environment is changed for a builder found on its own.
  test::set_env("PYTHONPATH", "/nonexistent/lumo-python-path");
  // Drops the events recorded while preparing, so the batches read below belong to this build.
  recorder->clear();
  ASSERT_EQ(build_error(), "") << testing::PrintToString(logs());

  EXPECT_EQ(ordered_json::parse(reported("args ")), ordered_json(expected_args(kStagedBuilder, std::nullopt)));
  EXPECT_TRUE(reported_is("cwd ", kStagedBuilder.parent_path())) << reported("cwd ");
  EXPECT_EQ(reported("env PATH="), platform::env_var("PATH"));
  // Passed on as it is, although the folder does not exist. Pack mode below removes the same
  // variable.
  EXPECT_EQ(reported("env PYTHONPATH="), "/nonexistent/lumo-python-path");
  EXPECT_EQ(reported("env PYTHONHOME"), " unset");
  EXPECT_EQ(reported("utf8 mode "), "0");
  // No line about dependencies was printed, which fits the missing --deps.
  EXPECT_EQ(reported("deps"), "");

  EXPECT_EQ(runtime_override(), platform::path_text(executable()));
  auto s = state();
  EXPECT_EQ(s["runtime_ready"], true);
  EXPECT_EQ(s["runtime_label"], "built from your disc");
  EXPECT_EQ(s["builder_available"], true);
  // The choice must be in the file too, so that it outlasts this session.
  EXPECT_EQ(ordered_json::parse(test::slurp(home_->data() / "settings.json"))["runtime_override"],
            platform::path_text(executable()));

  const auto batches = build_batches();
  ASSERT_FALSE(batches.empty());
  // The closing line is expected alone in the last batch, after all of the builder's output.
  EXPECT_EQ(batches.back(), std::vector<std::string>{"Runtime ready: " + platform::path_text(executable())});
  bool progress = false;
  for (const auto& b : batches) {
    for (const auto& l : b) progress = progress || l.starts_with("@progress|100|");
  }
  EXPECT_TRUE(progress);
  EXPECT_EQ(logs().back(), "Runtime ready: " + platform::path_text(executable()));

  // The same folder again: the builder resumes and has nothing left to compile.
  ASSERT_EQ(build_error(), "") << testing::PrintToString(logs());
#ifndef _WIN32
  bool nothing_to_do = false;
  for (const auto& l : logs()) nothing_to_do = nothing_to_do || l.find("no work to do") != std::string::npos;
  EXPECT_TRUE(nothing_to_do);
#endif

  // Builds that end without a usable executable leave the runtime where it was.
  struct Case {
    const char* steps;
    const char* message;
  };
  const Case cases[] = {
      {"no-exe", "The builder completed without producing PogoNative.exe."},
      {"revision:2025.1.1-other", "The build did not record the required native patch revision."},
  };
  // An executable left by the successful builds above would hide that the next one produced none.
  fs::remove(executable());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.steps);
    test::set_env("LUMO_STAND_IN_BUILDER", c.steps);
    EXPECT_EQ(build_error(), c.message);
    // The setting keeps naming the same path even though the file there was just removed: a failed
    // build does not touch it.
    EXPECT_EQ(runtime_override(), platform::path_text(executable()));
  }
  EXPECT_EQ(state()["runtime_ready"], false) << "the record names another revision";
}

TEST_F(BuildRuntime, PackModeRunsThePacksPythonWithItsToolchainFirst) {
  prepare();
  const auto pack = home_->root() / "pack";
#ifdef _WIN32
  fs::create_directories(pack);
  fs::copy(kStagedBuilder, pack / "native-builder", fs::copy_options::recursive);
  install_python(pack / "toolchain" / "python");
  // Together with the two steps above this gives the layout a pack needs: native-builder,
  // toolchain and deps side by side.
  for (const char* folder : {"toolchain/mingw64/bin", "deps"}) fs::create_directories(pack / folder);
#else
  ASSERT_EQ(std::system((std::string(LUMO_SOURCE_DIR "/tests/builder/make_test_pack.sh ") + kStagedBuilder.string() +
                         " " + pack.string())
                            .c_str()),
            0);
#endif
  // With this unset, the pack is the only builder the environment names.
  test::unset_env("POGO_NATIVE_BUILDER_ROOT");
  test::set_env("POGO_BUILDER_PACK", platform::path_text(pack));
  // Set on purpose, to show further down that the pack's Python is started without it.
  test::set_env("PYTHONPATH", "/nonexistent/lumo-python-path");
  ASSERT_EQ(build_error(), "") << testing::PrintToString(logs());

  EXPECT_EQ(ordered_json::parse(reported("args ")), ordered_json(expected_args(pack / "native-builder", pack)));
#ifdef _WIN32
  // The pack's python.exe, with its tool chain and itself leading PATH.
  EXPECT_TRUE(reported_is("python ", pack / "toolchain" / "python" / "python.exe")) << reported("python ");
  const fs::path leading[] = {pack / "toolchain" / "mingw64" / "bin", pack / "toolchain" / "python"};
#else
  // The system's Python is started through the pack's link to it.
  EXPECT_EQ(reported("python "), (pack / "toolchain" / "python" / "bin" / "python3").string());
  const fs::path leading[] = {pack / "toolchain" / "bin", pack / "toolchain" / "python" / "bin"};
#endif
  EXPECT_TRUE(reported_is("cwd ", pack)) << reported("cwd ");
  // The two pack folders come first, the tool chain before Python, followed by the launcher's own
  // PATH unchanged.
  EXPECT_EQ(reported("env PATH="), platform::path_text(leading[0]) + kPathSeparator + platform::path_text(leading[1]) +
                                       kPathSeparator + *platform::env_var("PATH"));
  EXPECT_EQ(reported("env PYTHONHOME="), platform::path_text(pack / "toolchain" / "python"));
  EXPECT_EQ(reported("env PYTHONPATH"), " unset");
  EXPECT_EQ(reported("utf8 mode "), "1");
  EXPECT_EQ(reported("deps "), (pack / "deps").string());
  EXPECT_EQ(state()["runtime_ready"], true);
#ifndef _WIN32
  // This line in the log shows that the pack's ninja did the work and not one installed on the
  // system.
  bool wrapped = false;
  for (const auto& l : logs()) wrapped = wrapped || l == "[toolchain] ninja from the pack";
  EXPECT_TRUE(wrapped);

  // A pack folder whose name holds the PATH separator cannot lead PATH.
  const auto colon = home_->root() / "pack:colon";
  // A folder called "pack:colon" would be read as two entries in PATH, so the build has to stop
  // with an error and not run with a broken search path.
  fs::rename(pack, colon);
  test::set_env("POGO_BUILDER_PACK", platform::path_text(colon));
  EXPECT_EQ(build_error(), "path segment contains separator `:`");
  fs::rename(colon, pack);
#endif
}

TEST_F(BuildRuntime, ASecondBuildWhileOneRunsIsRefusedWithoutEndingTheFirst) {
  prepare();
  // The pause keeps the first build busy while the second is tried. Exit code 2 is its scripted
  // ending, so seeing that code at the end proves the refused call did not cut it short.
  test::set_env("LUMO_STAND_IN_BUILDER", "sleep:1500,exit:2");
  std::promise<core::CallResult> first;
  launcher->dispatcher().call_async("build_runtime", "{}", [&](core::CallResult r) { first.set_value(std::move(r)); });
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // call_async may return before the build has begun. Without this wait the second call could get
  // in first, and the wrong one would be refused. The deadline keeps a build that never starts
  // from hanging the test.
  while (!launcher->state().activities->active(core::Activity::Building) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(build_error(), "A runtime build is already running.");
  EXPECT_TRUE(launcher->state().activities->active(core::Activity::Building));
  auto r = first.get_future().get();
  // A result that converts to false holds an error, which the next line reads.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Native build failed with exit code: 2. See the Log tab for its output.");
  EXPECT_FALSE(launcher->state().activities->active(core::Activity::Building));
}

TEST_F(BuildRuntime, CancelEndsTheRunningBuilderAndNothingElse) {
  prepare();
  // Kept to show at the end that a cancelled build leaves the chosen runtime as it was.
  const auto before = runtime_override();
  EXPECT_EQ(error_of("cancel_build"), "") << "with nothing running a cancel answers null";

  test::set_env("LUMO_STAND_IN_BUILDER", "sleep:60000");
  recorder->clear();
  // Waits for the builder's own first report, so the cancel meets a running process and not just
  // the preparation before it.
  auto build = start_build([](const auto& events) {
    for (const auto& [name, payload] : events) {
      if (name != "runtime-build-log") continue;
      for (const auto& l : payload) {
        // The payload's type depends on the lambda's auto parameter, so the compiler needs the
        // word template to read get as a member template.
        if (l.at("line").template get<std::string>().starts_with("[builder] args ")) return true;
      }
    }
    return false;
  });
  // Cancelling itself succeeds; the cancelled build tells of it separately, through its own
  // result.
  EXPECT_EQ(error_of("cancel_build"), "");
  // The builder would sleep for a minute: an answer well before shows it was ended.
  ASSERT_EQ(build.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  auto r = build.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "The build was cancelled.");
  EXPECT_FALSE(launcher->state().activities->active(core::Activity::Building));
  EXPECT_EQ(runtime_override(), before);

  // The cancel was that build's alone: the next one runs to its own end.
  test::set_env("LUMO_STAND_IN_BUILDER", "exit:2");
  // A cancel request that was still remembered would make this build end as cancelled and not with
  // its exit code.
  EXPECT_EQ(build_error(), "Native build failed with exit code: 2. See the Log tab for its output.");
}

#ifdef LUMO_PACK_SERVER
TEST_F(BuildRuntime, CancelDuringThePackDownloadLeavesNothingAndFreesTheLauncher) {
  prepare();
  // No builder on this PC: the build fetches a pack, from a server that sends 100 bytes a second.
  test::unset_env("POGO_NATIVE_BUILDER_ROOT");
  test::PackServer server;
  // At 100 bytes a second these 100000 bytes take about 1000 seconds, so the download cannot
  // finish before the cancel. That is also why the content need not be a real archive.
  const std::string archive(100000, 'p');
  test::spit(server.file("pack.zip"), archive);
  server.options("pack.zip", {{"rate", 100}});
  // Size and hash match what the server really sends, so the manifest's account of the archive
  // gives no other reason for the build to end.
  const ordered_json manifest = {
      {"schema_version", 1},
      {"version", "2026.11-r1"},
      {"platform", "linux-x86_64"},
      {"archive_url", server.url("pack.zip")},
      {"archive_size", archive.size()},
      {"archive_sha256", platform::sha256_hex({reinterpret_cast<const unsigned char*>(archive.data()), archive.size()})},
      {"unpacked_size", 1},
      {"file_count", 1}};
  test::spit(server.file("manifest.json"), manifest.dump());
  // The server's own certificate is passed as the CA file, so the connection can be verified
  // without changing the system's list.
  builder::set_builder_source_for_tests(builder::BuilderSource{server.url("manifest.json"), {.ca_file = server.cert()}});
  ASSERT_EQ(state()["builder_pack_downloadable"], true);

  recorder->clear();
  // Waits for the download phase, by which time the partial archive has its place on disk.
  auto build = start_build([](const auto& events) {
    for (const auto& [name, payload] : events) {
      if (name == "builder-download-progress" && payload.at("phase") == "download") return true;
    }
    return false;
  });
  const auto packs = home_->data() / "builder-packs";
  auto listing = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(packs)) names.push_back(e.path().filename().string());
    return names;
  };
  // Exactly one entry, the unfinished download, so the empty folder after the cancel really means
  // that something was removed.
  ASSERT_EQ(listing().size(), 1u);
  EXPECT_TRUE(listing()[0].starts_with("download-")) << listing()[0];
  const ordered_json iso = {{"iso", (home_->root() / "demo.iso").string()}};
  // A running build blocks preparing another disc, even while it is only downloading. The same
  // call succeeds at the end, once the cancel has freed the launcher.
  EXPECT_EQ(error_of("prepare_game", iso), "Wait for the runtime build to finish before preparing another disc.");

  EXPECT_EQ(error_of("cancel_build"), "");
  // Ten seconds is far less than the rest of the download would need, so an answer in time means
  // it was broken off.
  ASSERT_EQ(build.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto r = build.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "The build was cancelled.");
  EXPECT_TRUE(listing().empty()) << "the partial archive is removed and no pack is installed";
  EXPECT_EQ(state()["building"], false);
  EXPECT_EQ(error_of("prepare_game", iso), "");
}
#endif

TEST_F(BuildRuntime, OutputReachesThePageInBatches) {
  prepare();
  test::set_env("LUMO_STAND_IN_BUILDER", "lines:1200,exit:3");
  recorder->clear();
  // The result is ignored: the scripted exit code makes the build fail, and only the output before
  // that matters here.
  build_error();
  std::size_t filler = 0;
  const auto batches = build_batches();
  for (const auto& b : batches) {
    EXPECT_LE(b.size(), 500u);
    // Adds 1 for each matching line. The exact total shows that no line was lost or sent twice,
    // and the builder's other lines are left out of the count.
    for (const auto& l : b) filler += l.starts_with("[builder] filler line ");
  }
  EXPECT_EQ(filler, 1200u);
  // With at most 500 lines each, 1200 lines need three batches or more: 500, 500 and 200.
  EXPECT_GE(batches.size(), 3u);
}

// Every command that writes settings.json, here because the build needs a prepared game and a builder.
TEST_F(BuildRuntime, EachSettingsWriterChangesMemoryAndFileTogether) {
  prepare();
  const auto file = home_->data() / "settings.json";
  auto baseline = core::settings_to_json(core::Settings{});
  // The baseline names another runtime, so that a successful build has something to change.
  baseline["runtime_override"] = platform::path_text(home_->root() / "custom" / "PogoNative.exe");
  // Takes a new copy at each call, so a value stored in before does not follow later changes.
  auto memory = [&] { return core::settings_to_json(launcher->state().settings.copy()); };

  struct Case {
    const char* command;
    ordered_json args;
    const char* member;  // a JSON pointer into the settings
    ordered_json value;
    // set_start_direct and save_controls keep the change for this session when the file cannot follow.
    bool memory_keeps_change;
  };
  // save_settings takes the whole document, so the baseline is copied and just one member is
  // changed.
  auto with_vsync = baseline;
  with_vsync["vsync"] = true;
  // For save_controls the argument has pointer directly under controls, while the result is looked
  // up in the first pad: that is where the command has to put it.
  const std::vector<Case> cases = {
      {"save_settings", {{"settings", with_vsync}}, "/vsync", true, false},
      {"set_start_direct", {{"direct", false}}, "/start_direct", false, true},
      {"save_controls", {{"controls", {{"pointer", "stick"}}}}, "/controls/pads/0/pointer", "stick", true},
      {"build_runtime", ordered_json::object(), "/runtime_override", platform::path_text(executable()), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const ordered_json::json_pointer member(c.member);
    fs::remove_all(file);
    // Brings every case back to the same start, so nothing an earlier command changed carries
    // over.
    ASSERT_EQ(error_of("save_settings", {{"settings", baseline}}), "");
    const auto before = memory();
    // If the member already had the new value, the checks below would pass without the command
    // doing anything.
    ASSERT_NE(before[member], c.value);

    fs::remove(file);
    // A folder in the file's place makes the write fail. The entry inside keeps it from being
    // removed as an empty folder to make room.
    fs::create_directories(file / "blocker");
    // For build_runtime this message also means that the build itself went through and only saving
    // its result failed.
    EXPECT_EQ(error_of(c.command, c.args), test::system_text(test::Fault::FolderInTheWay));
    EXPECT_TRUE(fs::is_directory(file / "blocker"));
    if (c.memory_keeps_change) {
      EXPECT_EQ(memory()[member], c.value);
    } else {
      // The whole settings are compared and not just the one member, so a partial change would
      // show as well.
      EXPECT_EQ(memory(), before);
    }

    // The path is a folder with content at this point, which a plain remove would refuse.
    fs::remove_all(file);
    // The same command with the way clear: now memory and file must both hold the new value.
    EXPECT_EQ(error_of(c.command, c.args), "");
    EXPECT_EQ(memory()[member], c.value);
    EXPECT_EQ(ordered_json::parse(test::slurp(file))[member], c.value);
  }
}

}  // namespace
}  // namespace lumo
