/*
 * Pins the exact text that a controls layout renders to, then follows that text into the files
 * written from it. The table tests call the render and lookup functions directly. One fixture runs
 * write_input_files with hooks that log their calls, and the other sends save_controls through a
 * dispatcher, so argument reading, the settings in memory, the settings file and the map files are
 * checked together. Both fixtures declare the temporary data home before the launcher state, so
 * the home exists when the state and the paths below it are made.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "app/commands.hpp"
#include "launch/input_files.hpp"
#include "controls/input_map.hpp"
#include "core/data_folder.hpp"
#include "testkit/temp_home.hpp"

namespace lumo {
namespace {

namespace fs = std::filesystem;
using controls::Controls;
using controls::ControlSetup;
using core::ordered_json;

// Expected files are compared whole, so this must match the written header byte for byte, line
// feed included.
const std::string kHeader =
    "# Written by Pogo Launcher from the Controls page. Edit the launcher settings instead.\n";
// Everything after the bindings for a default layout: no pointer line while the pointer is auto.
const std::string kDefaultOptions =
    "nunchuk_stick=left\ngyro_invert_x=false\ngyro_invert_y=false\nmotion=false\nmotion_target=both\n"
    "motion_sensitivity=1.00\nmotion_invert_x=false\nmotion_invert_y=false\n";
// An input left at its default gets no line, so the default layout is the header followed directly
// by the options.
const std::string kDefaultMap = kHeader + kDefaultOptions;

Controls with_bindings(std::map<std::string, std::string> bindings) {
  Controls c;
  c.bindings = std::move(bindings);
  return c;
}

Controls with_sensitivity(double v) {
  Controls c;
  c.motion_sensitivity = v;
  return c;
}

// Takes the sensitivity as text, not as a number, so each case spells out the rounding it expects
// instead of repeating the renderer's formatting.
std::string options_with_sensitivity(const std::string& text) {
  return "nunchuk_stick=left\ngyro_invert_x=false\ngyro_invert_y=false\nmotion=false\nmotion_target=both\n"
         "motion_sensitivity=" + text + "\nmotion_invert_x=false\nmotion_invert_y=false\n";
}

TEST(InputMap, RendersExactlyTheExplicitBindingsAndEveryOption) {
  // The map iterates by name: a, recenter, shake_remote, stick_right, z. The expected text has a,
  // z, shake_remote, recenter, stick_right, so output that merely followed the map would fail.
  Controls every;
  every.bindings = {{"stick_right", "Key:L"}, {"z", ""}, {"a", "East"}, {"recenter", "mouse:x1"}, {"shake_remote", "Misc1"}};
  every.pointer = "gyro";
  every.nunchuk_stick = "right";
  every.gyro_invert_x = every.gyro_invert_y = every.motion = every.motion_invert_x = every.motion_invert_y = true;
  every.motion_target = "remote";
  every.motion_sensitivity = 2.5;

  struct Case {
    const char* name;
    Controls in;
    std::string out;
  };
  // A blank value and a value of only invalid tokens differ: "  " gives the line "a=", which
  // unbinds the input, while "Foo,Key:" gives no line and leaves the default in force. In " south
  // , KEY: Space,Mouse:middle,south" the spaces go, the case is corrected and the second south is
  // dropped. NaN becomes the default 1.00, not one of the limits 0.10 and 4.00.
  const std::vector<Case> cases = {
      {"the default layout is the header and eight lines", Controls{}, kDefaultMap},
      {"an input bound to nothing is written empty", with_bindings({{"a", "  "}}), kHeader + "a=\n" + kDefaultOptions},
      {"bindings of only invalid tokens fall back to the default and are left out",
       with_bindings({{"b", "Foo,Key:"}, {"jump", "South"}}), kDefaultMap},
      {"tokens are written canonical, without repeats, in their order",
       with_bindings({{"a", " south , KEY: Space,Mouse:middle,south"}}),
       kHeader + "a=South,Key:Space,Mouse:Middle\n" + kDefaultOptions},
      {"inputs in the game's order, and every option",
       every,
       kHeader + "a=East\nz=\nshake_remote=Misc1\nrecenter=Mouse:X1\nstick_right=Key:L\npointer=gyro\n"
                 "nunchuk_stick=right\ngyro_invert_x=true\ngyro_invert_y=true\nmotion=true\nmotion_target=remote\n"
                 "motion_sensitivity=2.50\nmotion_invert_x=true\nmotion_invert_y=true\n"},
      {"an unknown pointer is auto and gets no line",
       [] { Controls c; c.pointer = "Gyro"; return c; }(), kDefaultMap},
      {"sensitivity 0 is clamped to 0.10", with_sensitivity(0), kHeader + options_with_sensitivity("0.10")},
      {"sensitivity 9 is clamped to 4.00", with_sensitivity(9), kHeader + options_with_sensitivity("4.00")},
      {"sensitivity NaN is 1.00", with_sensitivity(std::nan("")), kDefaultMap},
      // 1.005 and 2.675 are stored just below the half, so correct rounding goes down.
      {"1.005 rounds to 1.00", with_sensitivity(1.005), kHeader + options_with_sensitivity("1.00")},
      {"2.675 rounds to 2.67", with_sensitivity(2.675), kHeader + options_with_sensitivity("2.67")},
      {"3.999 rounds up to 4.00", with_sensitivity(3.999), kHeader + options_with_sensitivity("4.00")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(controls::render_input_map(c.in), c.out);
  }
}

TEST(InputMap, NoBindingValueCanBreakALineOrAddOne) {
  struct Case {
    const char* name;
    std::string value;
    std::string line;  // the line written for input `a`, empty for none
  };
  // Whitespace is trimmed at the ends of a key name but not accepted within it, so "Key:\nX"
  // becomes Key:X while "Key:Le\nft" is dropped. The explicit length 13 keeps the NUL and what
  // follows it in the string; without it the value would end at the NUL.
  const std::vector<Case> cases = {
      {"a line feed inside a token is trimmed away", "Key:\nX,South", "a=Key:X,South\n"},
      {"a line feed inside a key name drops the token", "Key:Le\nft,South", "a=South\n"},
      {"a carriage return and a NUL", std::string("Key:A\r\0B,East", 13), "a=East\n"},
      {"an attempt at a second assignment", "South\npointer=none", ""},
      {"a number sign", "Key:#,West", "a=West\n"},
      {"non-ASCII", "Key:\xc3\xa9,North", "a=North\n"},
      {"a megabyte of one key", [] {
         // Each pass adds 6 bytes, so 174763 passes give 1048578 bytes. They are all the same
         // token, which must come out once.
         std::string v;
         while (v.size() < (1 << 20)) v += "Key:A,";
         return v;
       }(), "a=Key:A\n"},
      {"a megabyte without a comma", std::string(1 << 20, 'x'), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty expected line means that no token survived, so the whole output equals the default
    // map.
    EXPECT_EQ(controls::render_input_map(with_bindings({{"a", c.value}})), kHeader + c.line + kDefaultOptions);
  }
}

TEST(EffectiveBinding, GivesTheExplicitTokensElseTheDefaults) {
  using Tokens = std::vector<std::string>;
  struct Case {
    const char* name;
    std::map<std::string, std::string> bindings;
    const char* input;
    Tokens out;
  };
  // An empty list has two causes: an input explicitly bound to nothing, and a name that is no
  // input at all. An input that merely lacks an entry gets its defaults, whatever the other inputs
  // are bound to.
  const std::vector<Case> cases = {
      {"default a", {}, "a", {"South", "Key:Space", "Mouse:Left"}},
      {"default z", {}, "z", {"RightShoulder", "LeftTrigger", "Key:Left Shift"}},
      {"explicit empty is unbound", {{"a", ""}}, "a", {}},
      {"explicit tokens, invalid ones skipped", {{"b", "foo, east ,key:F13"}}, "b", {"East", "Key:F13"}},
      {"another input's binding does not matter", {{"b", "North"}}, "recenter", {"Mouse:Middle"}},
      {"an unknown input has nothing", {}, "jump", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(controls::effective_binding(with_bindings(c.bindings), c.input), c.out);
  }
}

// Returns a set because directory order is unspecified. The folder must exist, since the iterator
// throws otherwise.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

// The text must be valid JSON that reads as a setup, because the result is dereferenced directly.
ControlSetup setup_from(const char* json) { return *controls::read_controls_value(ordered_json::parse(json)); }

// Records the order in which the prompt hooks run, and what they were given.
struct Hooks : core::LiveFiles {
  std::vector<std::string> calls;
  bool ready = false;
  // When set, the matching hook returns this text as its error, after it has logged its call.
  std::optional<std::string> mode_error, pack_error;
  // The layout from the latest prompt_pack call, empty until that hook has run.
  std::optional<Controls> pack_layout;
  fs::path maps;

  // Not owned by the state: the fixture keeps the hooks for the state's whole life.
  void install(core::LauncherState& state, const fs::path& folder) {
    maps = folder;
    // The aliasing constructor with an empty owner makes a pointer without a reference count, so
    // dropping it never deletes this object, which is a member of the fixture.
    state.settings.use_live_files(std::shared_ptr<core::LiveFiles>(std::shared_ptr<void>(), this));
  }
  std::expected<void, std::string> prompt_mode(const core::Settings&) override {
    // write() removes input-map.txt first, so finding it here means that player one's map was
    // written before this hook. The "late" entry then fails the comparison of calls.
    calls.push_back(fs::exists(maps.parent_path() / "input-map.txt") ? "prompt_mode late" : "prompt_mode");
    if (mode_error) return std::unexpected(*mode_error);
    return {};
  }
  // Decides whether write_input_files goes on to prompt_pack.
  bool game_ready() override { return ready; }
  std::expected<void, std::string> prompt_pack(const Controls& c) override {
    calls.push_back("prompt_pack");
    pack_layout = c;
    if (pack_error) return std::unexpected(*pack_error);
    return {};
  }
};

class InputFiles : public ::testing::Test {
 protected:
  test::TempDataHome home;
  core::LauncherState state;
  Hooks hooks;
  // Initialisers run in declaration order: the home must be in place before this path is asked
  // for, and maps is built from it.
  fs::path profile = core::profile_folder().root();
  fs::path maps = profile / "input-maps";

  void SetUp() override { hooks.install(state, maps); }

  // Passes settings of its own, so only the hooks come from state. On success the result is the
  // path of player one's map.
  std::expected<fs::path, std::string> write(const char* controls_json) {
    core::Settings s;
    s.controls = setup_from(controls_json);
    fs::remove(profile / "input-map.txt");  // so the hooks can tell whether they ran before it was written
    return launch::write_input_files(state, s);
  }
};

TEST_F(InputFiles, LeaveExactlyOneFilePerConfiguredSlot) {
  ASSERT_TRUE(write(R"({"pads":{"0":{},"1":{},"3":{}}})"));
  EXPECT_EQ(names_in(maps), (std::set<std::string>{"controller-0.txt", "controller-1.txt", "controller-3.txt"}));
  // Only the first of these three may go. The other two show that the clean-up goes by the
  // controller-N.txt name and does not empty the folder.
  test::spit(maps / "controller-7.txt", "stale\n");
  test::spit(maps / "controller-notes.md", "kept\n");
  test::spit(maps / "prompt-mode.txt", "6 auto\n");

  // Slot 2 is active here, yet the returned file must hold the layout of slot 0: active does not
  // choose player one's map. Slots 1 and 3 from the first write must lose their files.
  auto path = write(R"({"active":"2","pads":{"0":{"pointer":"none"},"2":{"bindings":{"a":""}}}})");
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, profile / "input-map.txt");
  EXPECT_EQ(names_in(maps),
            (std::set<std::string>{"controller-0.txt", "controller-2.txt", "controller-notes.md", "prompt-mode.txt"}));
  const std::string player1 = kHeader + "pointer=none\n" + kDefaultOptions;
  EXPECT_EQ(test::slurp(maps / "controller-0.txt"), player1);
  EXPECT_EQ(test::slurp(maps / "controller-2.txt"), kHeader + "a=\n" + kDefaultOptions);
  EXPECT_EQ(test::slurp(*path), player1);
}

TEST_F(InputFiles, WithoutSlotZeroPlayerOneGetsTheDefaultLayout) {
  // Slot 7 gets no file, although slot 3 got one for an equally empty layout in the test above, so
  // it is the slot number that rules it out.
  auto path = write(R"({"active":"1","pads":{"1":{"motion":true},"7":{}}})");
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(names_in(maps), std::set<std::string>{"controller-1.txt"});
  EXPECT_EQ(test::slurp(*path), kDefaultMap);
  // The line feeds on both sides make this match a whole line.
  EXPECT_NE(test::slurp(maps / "controller-1.txt").find("\nmotion=true\n"), std::string::npos);
}

TEST_F(InputFiles, ThePromptPackIsBuiltLastAndOnlyForAReadyGame) {
  ASSERT_TRUE(write(R"({"pads":{"1":{}}})"));
  EXPECT_EQ(hooks.calls, std::vector<std::string>{"prompt_mode"});

  hooks.calls.clear();
  hooks.ready = true;
  ASSERT_TRUE(write(R"({"pads":{"0":{"bindings":{"b":"North, north"}},"1":{}}})"));
  EXPECT_EQ(hooks.calls, (std::vector<std::string>{"prompt_mode", "prompt_pack"}));
  ASSERT_TRUE(hooks.pack_layout);
  // The pack is given slot 0's layout, not slot 1's, with "North, north" already reduced to one
  // token.
  EXPECT_EQ(hooks.pack_layout->bindings, (std::map<std::string, std::string>{{"b", "North"}}));

  hooks.pack_error = "Could not build the button prompts: broken";
  auto failed = write(R"({"pads":{"0":{}}})");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Could not build the button prompts: broken");
  EXPECT_EQ(test::slurp(profile / "input-map.txt"), kDefaultMap);  // the maps were written before the pack
}

TEST_F(InputFiles, FailuresStopAtTheirStepWithTheirMessage) {
  // Three failures follow the order of the steps: the mode hook, a slot's file, then the folder
  // itself. input-map.txt comes after the slot files, so a failed slot file must leave it absent.
  hooks.mode_error = "Could not update live button prompts: No space left on device";
  auto r = write("null");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), *hooks.mode_error);
  EXPECT_FALSE(fs::exists(maps / "controller-0.txt"));
  EXPECT_FALSE(fs::exists(profile / "input-map.txt"));

  // A folder where the file should go cannot be replaced by the writer.
  hooks.mode_error.reset();
  test::spit(maps / "controller-0.txt" / "inside", "x");
  r = write("null");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), std::string("Could not write the controller mapping: ") + test::system_text(test::Fault::FolderInTheWay));
  EXPECT_FALSE(fs::exists(profile / "input-map.txt"));

  // The folder exists by now and must be removed before a plain file can take its name.
  fs::remove_all(maps);
  test::spit(maps, "a file where the folder goes");
  r = write("null");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), test::system_text(test::Fault::FileInTheWay));  // the system text alone
}

class SaveControls : public ::testing::Test {
 protected:
  test::TempDataHome home;
  core::LauncherState state;
  // The table holds only the controls commands. The dispatcher is built from state, so state has
  // to be declared before it.
  core::Dispatcher dispatcher{[] {
                                core::CommandTable t;
                                app::add_controls_commands(t);
                                return t;
                              }(),
                              state};

  core::CallResult save(const std::string& args) { return dispatcher.call("save_controls", args); }
  ControlSetup in_memory() { return state.settings.copy().controls; }
};

TEST_F(SaveControls, StoresTheRepairedSetupAndWritesEveryFile) {
  struct Case {
    const char* name;
    const char* args;
    const char* stored;
  };
  // Stored values are the repaired ones: " south " becomes South, slot 9 is dropped, and a bare
  // layout without pads moves into slot 0.
  const std::vector<Case> cases = {
      {"a setup", R"({"controls":{"active":"1","pads":{"1":{"bindings":{"a":" south "}},"9":{}}}})",
       R"({"active":"1","pads":{"1":{"bindings":{"a":"South"}}}})"},
      {"a legacy single layout", R"({"controls":{"pointer":"gyro"}})", R"({"pads":{"0":{"pointer":"gyro"}}})"},
      {"null", R"({"controls":null})", "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = save(c.args);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(std::get<ordered_json>(*r), ordered_json(nullptr));
    const auto expected = setup_from(c.stored);
    EXPECT_EQ(in_memory(), expected);
    EXPECT_EQ(core::read_settings_file(core::settings_file()).settings.controls, expected);
    // The first case fills only slot 1, so player one's file is expected to hold the default
    // layout.
    const auto player1 = expected.pads.contains("0") ? expected.pads.at("0") : Controls{};
    EXPECT_EQ(test::slurp(core::profile_folder().root() / "input-map.txt"), controls::render_input_map(player1));
    // The cases share one data home, so a slot file left over from the case before would make this
    // count too high.
    EXPECT_EQ(names_in(core::profile_folder().root() / "input-maps").size(), expected.pads.size());
  }
}

TEST_F(SaveControls, RefusesAValueThatIsNoSetupAndChangesNothing) {
  struct Case {
    const char* args;
    const char* message;
  };
  // Each of these fails while the argument is being read, hence BadArguments and no file on disk
  // afterwards.
  const std::vector<Case> cases = {
      {"{}", "Invalid argument `controls` for command `save_controls`: the argument is missing."},
      {R"({"controls":{"pads":5}})",
       "Invalid argument `controls` for command `save_controls`: invalid controls: `pads` must be an object of layouts."},
      {R"({"controls":"gyro"})",
       "Invalid argument `controls` for command `save_controls`: invalid controls: expected an object."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    auto r = save(c.args);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, core::CallFailure::Kind::BadArguments);
    EXPECT_EQ(r.error().message, c.message);
  }
  EXPECT_FALSE(fs::exists(core::settings_file()));
  EXPECT_FALSE(fs::exists(core::profile_folder().root() / "input-map.txt"));
}

TEST_F(SaveControls, ASettingsFileThatCannotBeWrittenKeepsTheNewControlsInMemoryOnly) {
  // Puts a folder with something in it where the settings file belongs, so the save cannot replace
  // it.
  test::spit(core::settings_file() / "inside", "x");
  auto r = save(R"({"controls":{"pointer":"stick"}})");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, core::CallFailure::Kind::Handler);
  EXPECT_EQ(r.error().message, test::system_text(test::Fault::FolderInTheWay));
  // Memory is updated before the file is written and is not rolled back. The input maps come after
  // the settings file, so they are never reached.
  EXPECT_EQ(in_memory().pads.at("0").pointer, "stick");
  EXPECT_FALSE(fs::exists(core::profile_folder().root() / "input-map.txt"));
}

}  // namespace
}  // namespace lumo
