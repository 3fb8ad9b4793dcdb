/*
 * Checks how launcher settings travel between JSON text, the in-memory record and the files under
 * the data folder. The first tests read and serialise a record without a launcher. The fixture
 * tests mostly build a Launcher over a temporary home, send commands through its dispatcher, then
 * compare settings.json, the live files in the profile folder and the state held in memory.
 * Initial files must be in place before the launcher is built, because it reads them while
 * starting. The failure tests pin the order of the writes by blocking one target at a time and
 * looking at what had already changed.
 */
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/mount.h>
#include <sys/stat.h>
#endif

#include <chrono>
#include <set>

#include "app/commands.hpp"
#include "app/launcher.hpp"
#include "core/settings.hpp"
#include "platform/json.hpp"
#include "platform/subprocess.hpp"
#include "testkit/temp_home.hpp"

namespace lumo {
namespace {

using core::ordered_json;
using test::slurp;
using test::spit;

// The comparison is byte for byte, so member order, two-space indent, the `.0` on whole
// floating-point values and the lack of a final newline are all part of the expected format. A new
// setting has to be added here at the position where it is serialised.
constexpr const char* kDefaultFile = R"({
  "iso_path": null,
  "resolution_scale": 2,
  "window_width": 1280,
  "window_height": 720,
  "vsync": false,
  "gpu_vertices": false,
  "custom_fps": 120.0,
  "frame_pacing": true,
  "camera_glide": true,
  "camera_glide_ms": 200,
  "input_mode": 6,
  "gyro_sensitivity": 1.0,
  "pointer_speed": 0.4,
  "safe_gpu_sync": false,
  "fps_log": false,
  "performance_census": false,
  "performance_histogram": false,
  "direct_fifo": true,
  "gx_batching": "adaptive4",
  "runtime_override": null,
  "widescreen": true,
  "language": "en",
  "button_prompts": "auto",
  "display_mode": "windowed",
  "game_speed": 1.0,
  "anisotropy": 1,
  "controls": {
    "active": "0",
    "pads": {
      "0": {
        "bindings": {},
        "pointer": "auto",
        "nunchuk_stick": "left",
        "gyro_invert_x": false,
        "gyro_invert_y": false,
        "motion": false,
        "motion_target": "both",
        "motion_sensitivity": 1.0,
        "motion_invert_x": false,
        "motion_invert_y": false
      }
    }
  },
  "start_direct": true
})";

// Overwrites the same settings.json on each call, so a case in a table sees its own text and
// nothing from the case before it.
core::Settings load_text(const test::TempDataHome& home, const std::string& text) {
  spit(home.data() / "settings.json", text);
  return core::read_settings_file(home.data() / "settings.json").settings;
}

TEST(SettingsFile, DefaultRecordSerialisesExactly) {
  auto text = core::serialize_settings(core::Settings{});
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, kDefaultFile);
}

// Two outcomes must be kept apart. A readable file that lacks `camera_glide` gets false for it,
// while a file that is refused gives the complete default record, where it is true. That is why
// the accepted cases compared with `defaults` spell out `"camera_glide": true`, and the refused
// ones do not need to.
TEST(SettingsFile, LoadRules) {
  test::TempDataHome home;
  core::Settings defaults;
  core::Settings no_glide = defaults;
  no_glide.camera_glide = false;

  struct Case {
    const char* name;
    std::string text;
    std::function<void(const core::Settings&)> check;
  };
  // One bad member discards the whole file, not just that member. Type and width are checked here
  // but allowed ranges are not: 4294967296 is one more than a u32 can hold and is refused, while a
  // window width of 100 fits the type and is loaded as it stands.
  std::vector<Case> cases = {
      {"empty object reads defaults but no camera glide", "{}", [&](const core::Settings& s) { EXPECT_EQ(s, no_glide); }},
      {"null custom_fps means no limit", R"({"custom_fps": null, "camera_glide": true})",
       [&](const core::Settings& s) { EXPECT_FALSE(s.custom_fps.has_value()); }},
      {"absent custom_fps is 120", R"({"camera_glide": true})", [&](const core::Settings& s) { EXPECT_EQ(s, defaults); }},
      {"unknown member ignored", R"({"camera_glide": true, "turbo_mode": 3})",
       [&](const core::Settings& s) { EXPECT_EQ(s, defaults); }},
      {"negative u32 gives defaults", R"({"window_width": -5})", [&](const core::Settings& s) { EXPECT_EQ(s, defaults); }},
      {"string for bool gives defaults", R"({"vsync": "yes"})", [&](const core::Settings& s) { EXPECT_EQ(s, defaults); }},
      {"fractional u32 gives defaults", R"({"anisotropy": 2.5})", [&](const core::Settings& s) { EXPECT_EQ(s, defaults); }},
      {"u32 above range gives defaults", R"({"camera_glide_ms": 4294967296})",
       [&](const core::Settings& s) { EXPECT_EQ(s, defaults); }},
      {"out-of-range value is not repaired at load", R"({"window_width": 100})",
       [&](const core::Settings& s) { EXPECT_EQ(s.window_width, 100u); }},
      {"integer widens to f64", R"({"game_speed": 2})", [&](const core::Settings& s) { EXPECT_EQ(s.game_speed, 2.0); }},
      {"not JSON gives defaults", "{\"vsync\": tru", [&](const core::Settings& s) { EXPECT_EQ(s, defaults); }},
      {"array gives defaults", "[]", [&](const core::Settings& s) { EXPECT_EQ(s, defaults); }},
      {"invalid UTF-8 gives defaults", "{\"iso_path\": \"\xff\xfe\"}", [&](const core::Settings& s) { EXPECT_EQ(s, defaults); }},
      {"controls null is the default setup", R"({"controls": null})",
       [&](const core::Settings& s) { EXPECT_EQ(s.controls, controls::ControlSetup{}); }},
      {"bad controls type gives defaults", R"({"controls": {"pads": {"0": {"motion": 1}}}})",
       [&](const core::Settings& s) { EXPECT_EQ(s, defaults); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.check(load_text(home, c.text));
  }
  // A missing file counts as the full defaults, with camera glide on, unlike the empty object in
  // the first case.
  std::filesystem::remove(home.data() / "settings.json");
  EXPECT_EQ(core::read_settings_file(home.data() / "settings.json").settings, defaults) << "missing file";
}

// Gives each test its own temporary data folder and the helpers to start a launcher there, call a
// command and read back what was saved.
class SettingsCommands : public ::testing::Test {
 protected:
  test::TempDataHome home;
  std::filesystem::path file() const { return home.data() / "settings.json"; }
  std::filesystem::path profile() const { return home.data() / "profile"; }

  // An empty `initial` writes nothing and leaves whatever file is already there, so a test can
  // prepare the file itself or start a second launcher on the result of the first. The text is
  // written before the launcher is constructed, since construction loads it.
  std::unique_ptr<app::Launcher> start(const std::string& initial = "") {
    if (!initial.empty()) spit(file(), initial);
    return std::make_unique<app::Launcher>(app::build_command_table());
  }
  static core::CallResult call(app::Launcher& l, const std::string& name, const ordered_json& args) {
    return l.dispatcher().call(name, args);
  }
  // Takes the settings by value, so the caller's base record stays unchanged and can serve the
  // next case. The result is the complete argument object; to change two members, take its
  // "settings" out again and pass that to a second call.
  static ordered_json with(ordered_json settings, const std::string& member, ordered_json value) {
    settings[member] = std::move(value);
    return ordered_json{{"settings", settings}};
  }
  // Parses the file anew on each use, so it shows what is on disk and not what the launcher holds
  // in memory.
  ordered_json stored() const { return ordered_json::parse(slurp(file())); }
};

// Saving is where values are brought into range, in contrast to loading. Each case sends a full
// record with one member changed, so earlier cases leave no trace in later ones, and the result
// must be the same on disk and in memory.
TEST_F(SettingsCommands, SaveRepairsValues) {
  auto l = start();
  auto base = core::settings_to_json(core::Settings{});
  struct Case {
    const char* member;
    ordered_json sent;
    ordered_json stored;
  };
  // Most numbers move to the nearest limit: a width of 100 becomes 640 and 9000 becomes 7680.
  // Values from a fixed set fall back to one choice instead: input mode 5 becomes 6, and
  // anisotropy 3 becomes 1. JSON numbers compare by value, so an integer 10 sent for `custom_fps`
  // matches 10.0 either way.
  std::vector<Case> cases = {
      {"resolution_scale", 0, 1},        {"resolution_scale", 9, 4},
      {"window_width", 100, 640},        {"window_width", 9000, 7680},
      {"window_height", 100, 480},       {"window_height", 5000, 4320},
      {"camera_glide_ms", 20, 20},       {"camera_glide_ms", 501, 500},
      {"gyro_sensitivity", 0.0, 0.1},    {"pointer_speed", 7, 5.0},
      {"input_mode", 5, 6},              {"input_mode", 3, 3},
      {"language", "EN", "en"},          {"language", "nl", "nl"},
      {"button_prompts", "ps", "auto"},  {"button_prompts", "follow", "follow"},
      {"display_mode", "fullscreen", "windowed"}, {"display_mode", "borderless", "borderless"},
      {"game_speed", 0.5, 1.0},          {"game_speed", 9, 4.0},
      {"anisotropy", 3, 1},              {"anisotropy", 16, 16},
      {"custom_fps", 10, 10.0},          {"custom_fps", nullptr, nullptr},
      {"gx_batching", "Fixed4", "Fixed4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.member) + " " + c.sent.dump());
    auto r = call(*l, "save_settings", with(base, c.member, c.sent));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(stored()[c.member], c.stored);
    EXPECT_EQ(core::settings_to_json(l->state().settings.copy())[c.member], c.stored);
  }
}

// Unlike the other numbers, `custom_fps` is refused when out of range instead of being moved to
// the limit. The first save shows that 10 itself is allowed and leaves a file to compare with.
TEST_F(SettingsCommands, CustomFpsOutOfRangeChangesNothing) {
  auto l = start();
  auto base = core::settings_to_json(core::Settings{});
  ASSERT_TRUE(call(*l, "save_settings", with(base, "custom_fps", 10)));
  auto before = slurp(file());
  for (double bad : {9.99, 1000.01}) {
    // `vsync` is switched on in the same request so that a partial save would show up: neither the
    // file nor memory may pick it up once `custom_fps` is refused.
    auto r = call(*l, "save_settings", with(with(base, "custom_fps", bad)["settings"], "vsync", true));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, core::CallFailure::Kind::Handler);
    EXPECT_EQ(r.error().message, "Custom FPS must be a finite number between 10 and 1000.");
  }
  EXPECT_EQ(slurp(file()), before);
  EXPECT_FALSE(l->state().settings.copy().vsync);
}

// A record that cannot be converted fails as BadArguments before the command does its work,
// whereas a well-typed value that breaks a rule fails as Handler, as in the custom FPS test. The
// message has to name both the argument and the command.
TEST_F(SettingsCommands, UnreadableSettingsArgumentIsAnArgumentError) {
  auto l = start();
  auto base = core::settings_to_json(core::Settings{});
  for (auto args : {with(base, "vsync", "yes"), with(base, "window_width", -1), ordered_json::object(),
                    ordered_json{{"settings", 5}}}) {
    auto r = call(*l, "save_settings", args);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, core::CallFailure::Kind::BadArguments);
    EXPECT_NE(r.error().message.find("`settings`"), std::string::npos) << r.error().message;
    EXPECT_NE(r.error().message.find("`save_settings`"), std::string::npos) << r.error().message;
  }
  EXPECT_FALSE(std::filesystem::exists(file()));
}

// Besides settings.json, a save writes two live files: render-wait.txt from `frame_pacing`, and
// prompt-mode.txt from `input_mode` and `button_prompts`.
TEST_F(SettingsCommands, SavedFileFormatAndLiveFiles) {
  auto l = start();
  auto base = core::settings_to_json(core::Settings{});
  base["iso_path"] = "/games/pogo.rvz";
  base["frame_pacing"] = false;
  base["input_mode"] = 3;
  base["button_prompts"] = "xbox";
  // An unknown member does not make the save fail; it is dropped, because the file is written from
  // the typed record and not from the JSON that was sent.
  base["extra"] = 1;
  ASSERT_TRUE(call(*l, "save_settings", ordered_json{{"settings", base}}));
  auto text = slurp(file());
  // The 35 characters are the opening brace with its newline, 2, and the whole `iso_path` line
  // with its newline, 33.
  EXPECT_EQ(text.substr(0, 35), "{\n  \"iso_path\": \"/games/pogo.rvz\",\n");
  EXPECT_EQ(text.back(), '}');
  EXPECT_EQ(text.find("extra"), std::string::npos);
  // The number must be written in its short form, not as a longer expansion of the nearest binary
  // value.
  EXPECT_NE(text.find("\"pointer_speed\": 0.4,"), std::string::npos);
  // Frame pacing off gives "cv" and on gives "timer"; the second half of the test switches it back
  // on with the narrow command and expects the file to follow.
  EXPECT_EQ(slurp(profile() / "render-wait.txt"), "cv\n");
  EXPECT_EQ(slurp(profile() / "input-maps" / "prompt-mode.txt"), "3 xbox\n");

  ASSERT_TRUE(call(*l, "set_frame_pacing", {{"enabled", true}}));
  EXPECT_EQ(slurp(profile() / "render-wait.txt"), "timer\n");
  // No temporary files are left behind by the atomic replaces.
  for (const auto& dir : {home.data(), profile(), profile() / "input-maps"}) {
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      EXPECT_EQ(e.path().filename().string().find(".lumo-tmp-"), std::string::npos) << e.path();
    }
  }
}

// Only `vsync` has a wrong type here, yet the valid language and width are not used either. The
// original bytes must survive in a copy, because the next save replaces settings.json with a
// record built from the defaults.
TEST_F(SettingsCommands, AnUnreadableFileIsKeptBeforeAnythingReplacesIt) {
  const std::string users = R"({"language":"de","window_width":1920,"vsync":"yes"})";
  auto l = start(users);
  EXPECT_EQ(l->state().settings.copy(), core::Settings{});
  std::vector<std::filesystem::path> copies;
  for (const auto& e : std::filesystem::directory_iterator(home.data())) {
    if (e.path().filename().string().starts_with("settings.json.unreadable-")) copies.push_back(e.path());
  }
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(slurp(copies[0]), users);
  auto logs = std::get<ordered_json>(*call(*l, "get_logs", ordered_json::object()));
  // Exactly one log entry is expected, and it names the member at fault, the expected type and the
  // copy's file name, so the user can find the old settings.
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0], "Your settings file could not be read (`vsync`: expected true or false), so the launcher started "
                     "with default settings; your file was kept as " + copies[0].filename().string() + ".");
  ASSERT_TRUE(call(*l, "set_frame_pacing", {{"enabled", false}}));
  EXPECT_EQ(stored()["language"], "en");
  EXPECT_EQ(slurp(copies[0]), users) << "the save replaced settings.json, not the kept copy";

  // A good file, or none, says nothing and keeps nothing.
  l = start();
  // By now settings.json was written by the launcher itself, so a second start reads it without
  // trouble and its log is empty.
  EXPECT_TRUE(std::get<ordered_json>(*call(*l, "get_logs", ordered_json::object())).empty());
}

#ifndef _WIN32
// Windows has no named pipes in the file system.
TEST_F(SettingsCommands, ASettingsFileThatIsAPipeDoesNotHoldTheStart) {
  // The launcher has not run yet, so the data folder may not exist, and mkfifo does not create
  // parents. Opening a pipe for reading normally blocks until a writer appears, and none ever does
  // here, so a start that simply opened the file would hang.
  std::filesystem::create_directories(home.data());
  ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
  auto l = start();
  EXPECT_EQ(l->state().settings.copy(), core::Settings{});
  auto logs = std::get<ordered_json>(*call(*l, "get_logs", ordered_json::object()));
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_TRUE(logs[0].get<std::string>().starts_with(
      "Your settings file could not be read (Not a regular file.), so the launcher started with default settings"))
      << logs[0];
}
#endif

// Seven copies are made one hour apart, because the name carries the time only to the second. t0
// is 05:46:40 UTC, so the copies stamped 05:46:40 and 06:46:40 are dropped and those from 07:46:40
// to 11:46:40 stay. settings.json is still there afterwards: it is copied, not moved.
TEST_F(SettingsCommands, OnlyTheNewestFiveUnreadableCopiesStay) {
  spit(file(), "not json");
  const auto t0 = std::chrono::system_clock::from_time_t(1765000000);
  for (int i = 0; i < 7; ++i) ASSERT_TRUE(core::keep_unreadable_settings(file(), t0 + std::chrono::hours(i)));
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(home.data())) names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"settings.json", "settings.json.unreadable-20251206T074640Z",
                                          "settings.json.unreadable-20251206T084640Z",
                                          "settings.json.unreadable-20251206T094640Z",
                                          "settings.json.unreadable-20251206T104640Z",
                                          "settings.json.unreadable-20251206T114640Z"}));
}

TEST_F(SettingsCommands, StartUpRemovesTemporaryFilesOfWritersThatAreGone) {
  // A real child supplies a process id that was in use a moment ago. The id is read first, and the
  // wait then makes sure the process is gone before the launcher starts.
  auto gone = platform::spawn({.program = LUMO_TEST_CHILD, .args = {"exit", "0"}});
  ASSERT_TRUE(gone);
  const auto dead = std::to_string((*gone)->pid());
  (*gone)->wait();
  const auto mine = std::to_string(platform::process_id());
  // The number after `lumo-tmp-` is the writer's process id. A file is removed only if that
  // process no longer runs, in the data folder as well as in the profile folder.
  const std::vector<std::filesystem::path> stale = {home.data() / (".settings.json.lumo-tmp-" + dead + "-3"),
                                                    profile() / (".render-wait.txt.lumo-tmp-" + dead + "-0")};
  // Three reasons to stay: the writer is this process and still alive, the name has no process id
  // in it, or the name does not follow the pattern at all.
  const std::vector<std::filesystem::path> kept = {home.data() / (".settings.json.lumo-tmp-" + mine + "-9"),
                                                   home.data() / ".notes.lumo-tmp-x", home.data() / "user.tmp"};
  for (const auto& p : stale) spit(p, "half");
  for (const auto& p : kept) spit(p, "keep");
  auto l = start();
  for (const auto& p : stale) EXPECT_FALSE(std::filesystem::exists(p)) << p;
  for (const auto& p : kept) EXPECT_TRUE(std::filesystem::exists(p)) << p;
}

// Starting creates the data folder but no settings file, so the absence of settings.json means
// that nothing was ever saved.
TEST_F(SettingsCommands, FirstStartWritesNothingUntilSaved) {
  auto l = start();
  EXPECT_TRUE(std::filesystem::is_directory(home.data()));
  EXPECT_FALSE(std::filesystem::exists(file()));
  EXPECT_EQ(l->state().settings.copy(), core::Settings{});
}

// The launcher holds changed settings when the command is called, so an answer taken from the
// current state would not match the default text.
TEST_F(SettingsCommands, DefaultsAreWhatAFreshSettingsFileHolds) {
  auto l = start(R"({"language": "de", "window_width": 100})");
  auto base = core::settings_to_json(core::Settings{});
  ASSERT_TRUE(call(*l, "save_settings", with(base, "vsync", true)));
  auto r = call(*l, "get_setting_defaults", ordered_json::object());
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(platform::json_text(std::get<ordered_json>(*r), 2), kDefaultFile) << "whatever the settings hold now";
}

// The narrow commands change their own members and do not repair the rest: a width of 100 stays
// 100, where save_settings would turn it into 640.
TEST_F(SettingsCommands, NarrowCommandsChangeOnlyTheirMembers) {
  auto l = start(R"({"window_width": 100, "camera_glide": true})");
  ASSERT_TRUE(call(*l, "set_frame_pacing", {{"enabled", false}}));
  EXPECT_EQ(stored()["window_width"], 100);
  EXPECT_EQ(stored()["frame_pacing"], false);

  ASSERT_TRUE(call(*l, "set_camera_glide", {{"enabled", false}, {"milliseconds", 900}}));
  EXPECT_EQ(stored()["camera_glide"], false);
  EXPECT_EQ(stored()["camera_glide_ms"], 500);
  // 4294967295 is the largest u32, so it passes as an argument and is then limited to 500. One
  // more, 4294967296, no longer fits the type and is refused in the loop below, along with
  // negative, fractional and text values.
  ASSERT_TRUE(call(*l, "set_camera_glide", {{"enabled", true}, {"milliseconds", 4294967295u}}));
  EXPECT_EQ(stored()["camera_glide_ms"], 500);
  for (auto bad : {ordered_json(-1), ordered_json(2.5), ordered_json(4294967296u), ordered_json("200")}) {
    auto r = call(*l, "set_camera_glide", {{"enabled", true}, {"milliseconds", bad}});
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().kind, core::CallFailure::Kind::BadArguments);
  }

  // Removing prompt-mode.txt makes any rewrite visible: `set_start_direct` must save settings.json
  // without touching either live file.
  auto render_wait_before = slurp(profile() / "render-wait.txt");
  std::filesystem::remove(profile() / "input-maps" / "prompt-mode.txt");
  ASSERT_TRUE(call(*l, "set_start_direct", {{"direct", false}}));
  EXPECT_EQ(stored()["start_direct"], false);
  EXPECT_EQ(stored()["window_width"], 100);
  EXPECT_EQ(slurp(profile() / "render-wait.txt"), render_wait_before);
  EXPECT_FALSE(std::filesystem::exists(profile() / "input-maps" / "prompt-mode.txt"));
}

// A directory where a file must go makes the rename fail even for root.
void block_with_directory(const std::filesystem::path& p) {
  // Creates `p` itself as a folder, missing parents included, with a child so that it is not
  // empty. A regular file already at `p` must be removed first, or the folder cannot be created.
  std::filesystem::create_directories(p / "blocker");
}

// render-wait.txt is written before settings.json, so a failure there must leave no settings file
// and the old value in memory.
TEST_F(SettingsCommands, RenderWaitFailureChangesNothing) {
  auto l = start();
  block_with_directory(profile() / "render-wait.txt");
  auto r = call(*l, "set_frame_pacing", {{"enabled", false}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message.rfind("Could not update frame pacing: ", 0), 0u) << r.error().message;
  EXPECT_FALSE(std::filesystem::exists(file()));
  EXPECT_TRUE(l->state().settings.copy().frame_pacing);
}

// Here the first write succeeds and the second fails. render-wait.txt must go back to "timer", its
// content from the earlier call, so that it still agrees with the value in memory.
TEST_F(SettingsCommands, SettingsWriteFailureRestoresRenderWaitAndKeepsMemory) {
  auto l = start();
  ASSERT_TRUE(call(*l, "set_frame_pacing", {{"enabled", true}}));
  std::filesystem::remove(file());
  block_with_directory(file());
  auto r = call(*l, "set_frame_pacing", {{"enabled", false}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, test::system_text(test::Fault::FolderInTheWay));
  EXPECT_EQ(slurp(profile() / "render-wait.txt"), "timer\n");
  EXPECT_TRUE(l->state().settings.copy().frame_pacing);

  auto d = call(*l, "set_start_direct", {{"direct", false}});
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().message, test::system_text(test::Fault::FolderInTheWay));
  EXPECT_FALSE(l->state().settings.copy().start_direct) << "set_start_direct keeps the new value in memory";
}

// prompt-mode.txt comes after settings.json and there is no rollback: the file already holds 100
// while memory still has the default 200. Memory is updated only once the live file is written.
TEST_F(SettingsCommands, PromptModeFailureLeavesFileNewAndMemoryOld) {
  auto l = start();
  block_with_directory(profile() / "input-maps" / "prompt-mode.txt");
  auto r = call(*l, "set_camera_glide", {{"enabled", false}, {"milliseconds", 100}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message.rfind("Could not update live button prompts: ", 0), 0u) << r.error().message;
  EXPECT_EQ(stored()["camera_glide_ms"], 100);
  EXPECT_EQ(l->state().settings.copy().camera_glide_ms, 200u);
}

#ifndef _WIN32
// A small file system needs a tmpfs mount.
TEST_F(SettingsCommands, FullDiskKeepsThePreviousSettingsFileWhole) {
  auto l = start();
  auto base = core::settings_to_json(core::Settings{});
  ASSERT_TRUE(call(*l, "save_settings", with(base, "iso_path", "/first.iso")));
  // Move the data folder onto a tiny file system that the next save cannot fit in.
  auto small = home.root() / "small";
  std::filesystem::create_directories(small);
  // Mounting needs privileges that a normal user lacks, so the test is skipped without them. Of
  // the 8 KiB, the old file takes well under half, and the 16 KiB path in the next save cannot
  // fit.
  if (mount("tmpfs", small.c_str(), "tmpfs", 0, "size=8k") != 0) GTEST_SKIP() << "cannot mount a tmpfs here";
  auto saved = slurp(file());
  spit(small / "net.kitehollow.lumo-launcher" / "settings.json", saved);
  // The launcher is already running when the variable changes, so this relies on the data folder
  // being looked up at the time of the save and not remembered from the start.
  test::set_env("XDG_DATA_HOME", small.c_str());
  std::string big(16 * 1024, 'x');
  auto r = call(*l, "save_settings", with(base, "iso_path", big));
  EXPECT_FALSE(r);
  // A plain condition instead of an ASSERT, which would return early and leave the file system
  // mounted.
  if (!r) {
    EXPECT_EQ(r.error().message, "No space left on device");
  }
  EXPECT_EQ(slurp(small / "net.kitehollow.lumo-launcher" / "settings.json"), saved);
  EXPECT_EQ(l->state().settings.copy().iso_path, "/first.iso");
  umount(small.c_str());
}
#endif

}  // namespace
}  // namespace lumo
