/*
 * Checks what the launcher prepares before the game starts: config.toml, the console's SYSCONF
 * container and the changes to the child's environment. The two writers work in a profile folder
 * under a temporary home, and their output is compared byte for byte with fixtures. The
 * environment is checked first as a list of changes, then flattened by effect_of for each setting,
 * and last through a real child process. Failure tests block a path with a file or folder, or take
 * away folder permissions, and compare the error text.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <functional>
#include <locale>
#include <map>
#include <sstream>

#include "launch/config_files.hpp"
#include "launch/environment.hpp"
#include "testkit/temp_home.hpp"

namespace lumo {
namespace {

namespace fs = std::filesystem;

// The path is compiled in, so the tests need the source tree when they run, not just the binary.
const fs::path kFixtures = fs::path(LUMO_SOURCE_DIR) / "tests" / "launch" / "fixtures";

// The bytes of a hex fixture: on each line, the two-digit hex tokens before the first other word.
std::string hex_fixture(const std::string& name) {
  std::istringstream in(test::slurp(kFixtures / name));
  std::string out, line, token;
  while (std::getline(in, line)) {
    if (line.starts_with("#")) continue;
    std::istringstream words(line);
    // The first word that is not two hex digits ends the line, so "53 43 magic" gives the two
    // bytes 0x53 and 0x43. A note that itself starts with a word like "be" would be read as a
    // byte, so notes in fixtures must not begin that way.
    while (words >> token && token.size() == 2 && std::isxdigit(token[0]) && std::isxdigit(token[1])) {
      out += static_cast<char>(std::stoi(token, nullptr, 16));
    }
  }
  return out;
}

// A comma for the decimals, as a German desktop has it.
struct CommaDecimals : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
};

// Puts a decimal comma in force for its lifetime, in both places number formatting can look: the
// global C++ locale, which new streams pick up, and the C library's locale, which printf follows.
// The destructor restores both, so later tests are not affected.
class CommaLocale {
 public:
  // The new locale owns the facet and frees it, so there is no delete. locale::global returns the
  // locale that was in force before, which is what gets saved.
  CommaLocale() : saved_(std::locale::global(std::locale(std::locale::classic(), new CommaDecimals))) {
    // Kept as a string of its own, because a later setlocale call may overwrite the buffer this
    // returns.
    c_saved_ = std::setlocale(LC_ALL, nullptr);
    // The C library's own comma locale too, where the machine has it.
    (void)std::setlocale(LC_ALL, "de_DE.UTF-8");
  }
  ~CommaLocale() {
    std::locale::global(saved_);
    // Comes after the C++ locale, since setting a named global C++ locale also sets the C one.
    std::setlocale(LC_ALL, c_saved_.c_str());
  }

 private:
  std::locale saved_;
  std::string c_saved_;
};

TEST(GameConfig, WritesTheLinesByteForByteWithADotWhateverTheLocale) {
  test::TempDataHome home;
  const auto profile = home.data() / "profile";
  CommaLocale comma;
  {
    SCOPED_TRACE("defaults");
    auto path = launch::write_game_config(core::ProfileFolder(profile), core::Settings{});
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(*path, profile / "config.toml");
    EXPECT_EQ(test::slurp(*path), test::slurp(kFixtures / "config-defaults.toml"));
  }
  {
    SCOPED_TRACE("every value changed, and a release that sets the interrupt dispatch");
    core::Settings s;
    s.resolution_scale = 3;
    s.window_width = 1920;
    s.window_height = 1080;
    s.vsync = true;
    s.input_mode = 2;
    // If formatting followed the locale set above, 2.5 and 0.333 would come out as 2,5 and 0,333
    // and the comparison would fail.
    s.gyro_sensitivity = 2.5;
    s.pointer_speed = 0.333;
    const game::ReleaseRecord release{"SKQP4Z", "PAL", "", 0x1F0, 0xABC};
    // Only the text is built here. The defaults case above covers the path and the written file.
    EXPECT_EQ(launch::game_config_text(s, release), test::slurp(kFixtures / "config-custom.toml"));
  }
}

TEST(GameConfig, FailuresAreTheSystemTextAlone) {
  test::TempDataHome home;
  test::spit(home.root() / "file", "x");
  // The profile would have to be made below a regular file, so the call fails before there is any
  // config.toml to write.
  auto blocked = launch::write_game_config(core::ProfileFolder(home.root() / "file" / "profile"), core::Settings{});
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), test::system_text(test::Fault::FileInTheWay));

  const auto profile = home.root() / "profile";
  // Here the profile folder exists and the failure comes from the write itself, because a folder
  // holds the file's name.
  fs::create_directories(profile / "config.toml");
  auto taken = launch::write_game_config(core::ProfileFolder(profile), core::Settings{});
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error(), test::system_text(test::Fault::FolderInTheWay));
}

TEST(GameConfig, AnUnreadableOrReadOnlyProfileFolderGivesTheSystemText) {
  // Permission checks do not bind a privileged user such as root, and the write would then
  // succeed.
  if (!test::folder_modes_restrict()) GTEST_SKIP() << "folder modes do not restrict this process";
  // The first mode shuts the folder entirely; the second lets it be read and entered but not
  // written to. Both must give the same text.
  for (const auto perms : {fs::perms::none, fs::perms::owner_read | fs::perms::owner_exec}) {
    test::TempDataHome home;
    const auto profile = home.root() / "profile";
    fs::create_directories(profile);
    fs::permissions(profile, perms);
    auto r = launch::write_game_config(core::ProfileFolder(profile), core::Settings{});
    // Restored before the assertion, because a failed ASSERT returns at once and would leave a
    // folder that cannot be cleaned up.
    fs::permissions(profile, fs::perms::owner_all);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Permission denied");
  }
}

// One combination of settings and game files, with the fixture that holds the first 64 bytes
// expected from it.
struct SysconfCase {
  const char* name;
  bool widescreen;
  const char* language;
  const char* archive;  // placed in the game folder's files/, or null
  const char* fixture;
};

TEST(SystemSettings, WritesTheContainerByteForByteAndProbesTheLanguageArchive) {
  const SysconfCase cases[] = {
      {"German with its archive", true, "de", "german.rcf", "sysconf-wide-german.hex"},
      {"German without its archive falls back to English", false, "de", nullptr, "sysconf-narrow-english.hex"},
      {"another language's archive does not count", false, "de", "french.rcf", "sysconf-narrow-english.hex"},
      {"an unknown code is English", false, "deu", "german.rcf", "sysconf-narrow-english.hex"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDataHome home;
    const auto profile = home.data() / "profile";
    const auto game = home.data() / "game" / "SKQP4Z";
    fs::create_directories(game / "files");
    // The archive is an empty file: its name in files/ decides whether the language is available,
    // not its contents.
    if (c.archive) test::spit(game / "files" / c.archive, "");
    core::Settings s;
    s.widescreen = c.widescreen;
    s.language = c.language;
    ASSERT_TRUE(launch::write_system_settings(core::ProfileFolder(profile), game::GameFolder(game), s));
    const auto bytes = test::slurp(profile / "nand" / "shared2" / "sys" / "SYSCONF");
    const auto head = hex_fixture(c.fixture);
    ASSERT_EQ(head.size(), 64u);
    ASSERT_EQ(bytes.size(), launch::kSysconfSize);
    EXPECT_EQ(bytes.substr(0, 64), head);
    // The container is checked in three parts that cover it without a gap: 64 bytes from the
    // fixture, kSysconfSize - 68 zero bytes, and the 4 closing bytes, since 64 + 4 = 68.
    EXPECT_EQ(bytes.substr(64, launch::kSysconfSize - 68), std::string(launch::kSysconfSize - 68, '\0'));
    EXPECT_EQ(bytes.substr(launch::kSysconfSize - 4), "SCed");
  }
}

TEST(SystemSettings, LanguageCodesMapToTheConsoleNumbers) {
  // Codes match exactly. "DE" in capitals, the empty string and the unlisted "pt" all give 1, the
  // same number as "en".
  const std::pair<const char*, int> table[] = {{"de", 2}, {"fr", 3}, {"es", 4}, {"it", 5}, {"nl", 6},
                                               {"en", 1}, {"DE", 1}, {"", 1},  {"pt", 1}};
  for (const auto& [code, number] : table) EXPECT_EQ(launch::language_for(code).number, number) << code;
}

TEST(SystemSettings, FailuresCarryTheirMessages) {
  test::TempDataHome home;
  const auto game = home.root() / "game";
  {
    SCOPED_TRACE("the sys folder cannot be made");
    // A regular file named nand stands where the first folder below the profile belongs. This
    // error is the bare system text, while a failed write of SYSCONF, tested next, puts a message
    // in front of it.
    test::spit(home.root() / "p1" / "nand", "x");
    auto r = launch::write_system_settings(core::ProfileFolder(home.root() / "p1"), game::GameFolder(game), core::Settings{});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), test::system_text(test::Fault::FileInTheWay));
  }
  {
    SCOPED_TRACE("SYSCONF cannot be written");
    // A folder named SYSCONF also brings the sys folder into being, so making folders succeeds and
    // only the write can fail.
    fs::create_directories(home.root() / "p2" / "nand" / "shared2" / "sys" / "SYSCONF");
    auto r = launch::write_system_settings(core::ProfileFolder(home.root() / "p2"), game::GameFolder(game), core::Settings{});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), std::string("Could not write the system settings: ") + test::system_text(test::Fault::FolderInTheWay));
  }
}

TEST(SystemSettings, AReadOnlySysFolderGivesTheMessage) {
  if (!test::folder_modes_restrict()) GTEST_SKIP() << "folder modes do not restrict this process";
  test::TempDataHome home;
  const auto sys = home.root() / "profile" / "nand" / "shared2" / "sys";
  // The sys folder is already there, so the read-only mode is first felt when SYSCONF is created,
  // and the error carries the write message.
  fs::create_directories(sys);
  fs::permissions(sys, fs::perms::owner_read | fs::perms::owner_exec);
  auto r = launch::write_system_settings(core::ProfileFolder(home.root() / "profile"), game::GameFolder(home.root() / "game"),
                                         core::Settings{});
  fs::permissions(sys, fs::perms::owner_all);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Could not write the system settings: Permission denied");
}

// What the child ends up with for each variable: a value, removed, or absent from the list (untouched).
using Effect = std::map<std::string, std::optional<std::string>>;
Effect effect_of(const launch::EnvironmentChanges& env) {
  Effect out;
  // A name may occur twice in the list, as KSTR_SINGLE_VI does in the defaults; the last entry
  // wins. A name that never occurs gets no key, which is how the cases tell untouched from
  // removed.
  for (const auto& [name, value] : env) out[name] = value;
  return out;
}

// A set of launch paths inside a temporary home that lives as long as they are used. It only
// builds paths and creates neither the profile nor the game folder. The load state and the program
// cache start empty, and a case that needs them fills them in.
struct Paths {
  test::TempDataHome home;
  launch::GamePaths paths;
  Paths() {
    const auto profile = home.data() / "profile";
    paths = {profile,
             home.data() / "game" / "SKQP4Z",
             profile / "render-wait.txt",
             profile / "input-map.txt",
             profile / "button-prompts.bin",
             std::nullopt,
             std::nullopt};
  }
};

#ifndef _WIN32  // paths written with "/" and the `env` program
TEST(GameEnvironment, DefaultsGiveEveryVariableInTheTableOrder) {
  Paths p;
  const auto profile = p.paths.profile.string();
  // An empty optional takes the variable away from the child, even if the launcher inherited it.
  // Leaving a variable out of the list lets an inherited value through.
  const std::optional<std::string> removed;
  // The whole list is compared, so order and the repeated KSTR_SINGLE_VI count too, and a variable
  // added to the table needs a row here.
  const launch::EnvironmentChanges expected = {
      {"KSTR_FPS_LOG", removed},
      {"KSTR_PERF_CENSUS", removed},
      {"KSTR_PERF_PC_HISTOGRAM", removed},
      {"KSTR_FPS_LIMIT", "120"},
      {"KSTR_SINGLE_VI", "1"},
      {"KSTR_RENDER_WAIT", "timer"},
      {"KSTR_RENDER_WAIT_FILE", profile + "/render-wait.txt"},
      {"KSTR_NO_CAMERA_GLIDE", removed},
      {"KSTR_CAMERA_GLIDE_MS", "200"},
      {"KSTR_DIRECT_FIFO", "1"},
      {"KSTR_GX_BATCHING", "adaptive4"},
      {"KSTR_VSYNC", removed},
      {"KSTR_SYNC_GPU", removed},
      {"KSTR_WALLTB", "1"},
      {"KSTR_GPU_VERTEX", removed},
      {"KSTR_PERSISTENT_UPLOAD", removed},
      {"KSTR_NO_GPU_VERTEX", "1"},
      {"KSTR_SINGLE_VI", "1"},
      {"KSTR_INPUT_MAP", profile + "/input-map.txt"},
      {"KSTR_PROMPT_PACK", profile + "/button-prompts.bin"},
      {"KSTR_INPUT_MAP_DIR", profile + "/input-maps"},
      {"KSTR_STATE_DIR", profile + "/savestates"},
      {"KSTR_LOAD_STATE", removed},
      {"KSTR_TURBO", removed},
      {"KSTR_ANISO", removed},
      {"KSTR_WINDOW_MODE", removed},
  };
  EXPECT_EQ(launch::apply_game_environment(core::Settings{}, p.paths), expected);
  EXPECT_TRUE(fs::is_directory(p.paths.profile / "savestates")) << "the save-state folder is made first";
}
#endif

// One change to the default settings or paths and the variables it should affect. Variables not
// named in expect are not checked for that case.
struct EnvCase {
  const char* name;
  std::function<void(core::Settings&, launch::GamePaths&)> change;
  // Expected effects; "-" for removed, "~" for untouched.
  std::vector<std::pair<const char*, const char*>> expect;
};

TEST(GameEnvironment, EachSettingSetsRemovesOrLeavesItsVariables) {
  // The cases sit on the edges of each rule. A frame limit is accepted from 10 to 1000 inclusive,
  // so 9.99, 1000.01, NaN and infinity remove it. A glide of 0 becomes 200 and 750 is capped at
  // 500, while 50 is kept. Speed is written with two decimals, so 2 gives "2.00", but a frame
  // limit of 10 stays "10". Names count only in their exact case, so "Fixed4" removes the batching
  // variable.
  const std::vector<EnvCase> cases = {
      {"fps 9.99 is out of range", [](auto& s, auto&) { s.custom_fps = 9.99; }, {{"KSTR_FPS_LIMIT", "-"}, {"KSTR_SINGLE_VI", "1"}}},
      {"fps 1000.01 is out of range", [](auto& s, auto&) { s.custom_fps = 1000.01; }, {{"KSTR_FPS_LIMIT", "-"}}},
      {"fps infinity", [](auto& s, auto&) { s.custom_fps = INFINITY; }, {{"KSTR_FPS_LIMIT", "-"}, {"KSTR_SINGLE_VI", "1"}}},
      {"fps NaN", [](auto& s, auto&) { s.custom_fps = NAN; }, {{"KSTR_FPS_LIMIT", "-"}}},
      {"fps unset", [](auto& s, auto&) { s.custom_fps.reset(); }, {{"KSTR_FPS_LIMIT", "-"}, {"KSTR_SINGLE_VI", "1"}}},
      {"fps 10", [](auto& s, auto&) { s.custom_fps = 10; }, {{"KSTR_FPS_LIMIT", "10"}}},
      {"fps 1000", [](auto& s, auto&) { s.custom_fps = 1000; }, {{"KSTR_FPS_LIMIT", "1000"}}},
      {"fps 59.94", [](auto& s, auto&) { s.custom_fps = 59.94; }, {{"KSTR_FPS_LIMIT", "59.94"}}},
      {"glide 0 gives 200", [](auto& s, auto&) { s.camera_glide_ms = 0; }, {{"KSTR_CAMERA_GLIDE_MS", "200"}, {"KSTR_NO_CAMERA_GLIDE", "-"}}},
      {"glide 750 gives 500", [](auto& s, auto&) { s.camera_glide_ms = 750; }, {{"KSTR_CAMERA_GLIDE_MS", "500"}}},
      {"glide 50 stays", [](auto& s, auto&) { s.camera_glide_ms = 50; }, {{"KSTR_CAMERA_GLIDE_MS", "50"}}},
      {"glide off", [](auto& s, auto&) { s.camera_glide = false; }, {{"KSTR_CAMERA_GLIDE_MS", "-"}, {"KSTR_NO_CAMERA_GLIDE", "1"}}},
      {"speed 1.0", [](auto& s, auto&) { s.game_speed = 1.0; }, {{"KSTR_TURBO", "-"}}},
      {"speed 1.25", [](auto& s, auto&) { s.game_speed = 1.25; }, {{"KSTR_TURBO", "1.25"}}},
      {"speed 2", [](auto& s, auto&) { s.game_speed = 2; }, {{"KSTR_TURBO", "2.00"}}},
      {"anisotropy 1", [](auto& s, auto&) { s.anisotropy = 1; }, {{"KSTR_ANISO", "-"}}},
      {"anisotropy 16", [](auto& s, auto&) { s.anisotropy = 16; }, {{"KSTR_ANISO", "16"}}},
      {"batching in the wrong case", [](auto& s, auto&) { s.gx_batching = "Fixed4"; }, {{"KSTR_GX_BATCHING", "-"}}},
      {"batching legacy", [](auto& s, auto&) { s.gx_batching = "legacy"; }, {{"KSTR_GX_BATCHING", "-"}}},
      {"batching fixed8", [](auto& s, auto&) { s.gx_batching = "fixed8"; }, {{"KSTR_GX_BATCHING", "fixed8"}}},
      {"histogram needs the census", [](auto& s, auto&) { s.performance_histogram = true; }, {{"KSTR_PERF_PC_HISTOGRAM", "-"}}},
      {"census and histogram",
       [](auto& s, auto&) { s.performance_census = s.performance_histogram = true; },
       {{"KSTR_PERF_CENSUS", "1"}, {"KSTR_PERF_PC_HISTOGRAM", "1"}}},
      {"flags on",
       [](auto& s, auto&) { s.fps_log = s.vsync = s.safe_gpu_sync = true; s.direct_fifo = false; s.frame_pacing = false; },
       {{"KSTR_FPS_LOG", "1"}, {"KSTR_VSYNC", "1"}, {"KSTR_SYNC_GPU", "1"}, {"KSTR_DIRECT_FIFO", "-"}, {"KSTR_RENDER_WAIT", "cv"}}},
      {"borderless", [](auto& s, auto&) { s.display_mode = "borderless"; }, {{"KSTR_WINDOW_MODE", "borderless"}}},
      {"fullscreen is no window mode", [](auto& s, auto&) { s.display_mode = "Borderless"; }, {{"KSTR_WINDOW_MODE", "-"}}},
      {"GPU vertices on",
       [](auto& s, auto&) { s.gpu_vertices = true; },
       {{"KSTR_GPU_VERTEX", "1"}, {"KSTR_PERSISTENT_UPLOAD", "1"}, {"KSTR_NO_GPU_VERTEX", "-"},
        {"KSTR_NO_GPU_TEXGEN", "-"}, {"KSTR_NO_FUSED_BATCH", "-"}, {"KSTR_NO_GPU_INPUT_PACKING", "-"},
        {"KSTR_NO_GPU_UNIFORM_STREAM", "-"}, {"KSTR_NO_PERSISTENT_UPLOAD", "-"}}},
      {"GPU vertices off leaves the user's switches",
       [](auto&, auto&) {},
       {{"KSTR_NO_GPU_TEXGEN", "~"}, {"KSTR_NO_FUSED_BATCH", "~"}, {"KSTR_NO_PERSISTENT_UPLOAD", "~"},
        {"KSTR_DOL_SHA256", "~"}, {"KSTR_PROGRAM_CACHE_DIR", "~"}}},
      {"a load state and a program cache",
       [](auto&, auto& p) { p.load_state = "/s/a.kstate"; p.program_cache = "/c/program-cache"; },
       {{"KSTR_LOAD_STATE", "/s/a.kstate"}, {"KSTR_PROGRAM_CACHE_DIR", "/c/program-cache"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Paths p;
    core::Settings s;
    c.change(s, p.paths);
    const auto effect = effect_of(launch::apply_game_environment(s, p.paths));
    for (const auto& [name, want] : c.expect) {
      const auto it = effect.find(name);
      // The markers are turned into strings so that their text is compared and not their
      // addresses.
      if (std::string(want) == "~") {
        EXPECT_EQ(it, effect.end()) << name;
      } else if (std::string(want) == "-") {
        // Stops the case here if the name is missing, since the next line would otherwise read
        // through the end iterator.
        ASSERT_NE(it, effect.end()) << name;
        EXPECT_EQ(it->second, std::nullopt) << name;
      } else {
        ASSERT_NE(it, effect.end()) << name;
        EXPECT_EQ(it->second, std::optional<std::string>(want)) << name;
      }
    }
  }
}

TEST(GameEnvironment, TheDigestComesFromAReadyMarkerOfSixtyFourCharacters) {
  const std::string digest(64, 'a');
  // Blanks and line ends around the marker are dropped before its length is checked, so the first
  // one yields the 64 characters alone. Four characters or an empty file give no digest.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"  \n" "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa" "\r\n", digest},
      {"aaaa", std::nullopt},
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [marker, want] : cases) {
    SCOPED_TRACE(marker);
    Paths p;
    test::spit(p.paths.game_folder / ".pogo-launcher-ready", marker);
    const auto effect = effect_of(launch::apply_game_environment(core::Settings{}, p.paths));
    const auto it = effect.find("KSTR_DOL_SHA256");
    if (want) {
      ASSERT_NE(it, effect.end());
      EXPECT_EQ(it->second, want);
    } else {
      // A marker that does not qualify leaves the variable out of the list altogether, so a value
      // the user has set still reaches the game.
      EXPECT_EQ(it, effect.end());
    }
  }
}

#ifndef _WIN32  // the `env` program
// The child's whole environment, as `env` prints it.
std::map<std::string, std::string> child_environment(const launch::EnvironmentChanges& changes) {
  platform::SpawnOptions o;
  o.program = "env";
  o.environment = changes;
  o.pipe_output = true;
  auto child = platform::spawn(o);
  EXPECT_TRUE(child) << child.error();
  // The expectation above only records the failure, so this return is what keeps the code below
  // from using a child that was never started.
  if (!child) return {};
  std::map<std::string, std::string> out;
  // The output is read to its end before waiting. Waiting first could hang, with the child blocked
  // on a full pipe that nobody empties.
  platform::read_lines((*child)->take_stdout(), [&](std::string line) {
    // Splits at the first "=", so a value may contain more of them: "A=b=c" gives A the value
    // "b=c". A line without one, such as the rest of a value that spans lines, is skipped.
    const auto eq = line.find('=');
    if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
  });
  (*child)->wait();
  return out;
}

TEST(GameEnvironment, TheChildSeesInheritedSwitchesOnlyWhereTheTableLeavesThem) {
  Paths p;
  // Planted in the launcher's own environment, as a user's shell might.
  const char* planted[] = {"KSTR_NO_GPU_TEXGEN", "KSTR_FPS_LOG", "KSTR_LOAD_STATE", "KSTR_DOL_SHA256",
                           "KSTR_PROGRAM_CACHE_DIR"};
  for (const char* name : planted) test::set_env(name, "planted");
  core::Settings s;
  auto off = child_environment(launch::apply_game_environment(s, p.paths));
  s.gpu_vertices = true;
  auto on = child_environment(launch::apply_game_environment(s, p.paths));
  // Both children have finished by now, so the variables can go before the checks and do not leak
  // into later tests of this process.
  for (const char* name : planted) test::unset_env(name);

  EXPECT_EQ(off["KSTR_NO_GPU_TEXGEN"], "planted");
  EXPECT_FALSE(on.contains("KSTR_NO_GPU_TEXGEN"));
  // Whatever the GPU vertices setting, these results must be the same in both children.
  for (auto* env : {&off, &on}) {
    EXPECT_FALSE(env->contains("KSTR_FPS_LOG"));
    EXPECT_FALSE(env->contains("KSTR_LOAD_STATE"));
    // There is no marker file in the game folder and no program cache in the paths, so the
    // launcher sets neither variable and the planted values come through.
    EXPECT_EQ((*env)["KSTR_DOL_SHA256"], "planted");
    EXPECT_EQ((*env)["KSTR_PROGRAM_CACHE_DIR"], "planted");
    EXPECT_EQ((*env)["KSTR_SINGLE_VI"], "1");
    EXPECT_EQ((*env)["KSTR_STATE_DIR"], (p.paths.profile / "savestates").string());
  }
}
#endif

}  // namespace
}  // namespace lumo
