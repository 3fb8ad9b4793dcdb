/*
 * Writes small builder folders and build folders under a temporary home, changes one thing per
 * case and checks which are still accepted. A builder folder must agree with an identity through
 * its builder-revision.json and its input files; a build must agree with that identity, the disc
 * and the executable's own bytes through the runtime-build.json beside it. Later tests cover what
 * rests on these answers: the runtime's label and readiness, the build to adopt and the builder
 * found through the environment. Results are remembered between calls, so the order of writes,
 * time changes and checks matters.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "builder/identity.hpp"
#include "builder/rules.hpp"
#include "builder/runtime.hpp"
#include "core/data_folder.hpp"
#include "core/launcher_state.hpp"
#include "core/settings.hpp"
#include "platform/json.hpp"
#include "platform/sha256.hpp"
#include "testkit/temp_home.hpp"
#include "platform/folders.hpp"

namespace lumo::builder {
namespace {

namespace fs = std::filesystem;
using core::ordered_json;
using test::slurp;
using test::spit;

// Computes expected digests over the whole string by its size, so bytes of any value count, also
// in the .bin input.
std::string sha(const std::string& s) {
  return platform::sha256_hex({reinterpret_cast<const unsigned char*>(s.data()), s.size()});
}

// The inputs as the builder author wrote them (LF), and the identity naming their digests.
const std::map<std::string, std::string> kInputs = {
    {"tools/clean_room_build.py", "import sys\nsys.exit(3)\n"},
    {"config.toml", "[build]\njobs = 4\n"},
    {"overlays/widths.bin", std::string("\x01\r\n\x02\r", 5)},
};

// The map yields its paths sorted, so required_inputs[0] is config.toml, [1] is
// overlays/widths.bin and the last is tools/clean_room_build.py. Cases below that edit by index or
// call pop_back rely on this order.
BuilderIdentity tiny_identity() {
  BuilderIdentity p{1, "2026.11.14-3", {}};
  for (const auto& [path, content] : kInputs) p.required_inputs.emplace_back(path, sha(content));
  return p;
}

// The ordered object keeps the members and inputs in the order they are inserted, so equal
// identities with equal indents give equal text.
std::string record_text(const BuilderIdentity& p, int indent = 2) {
  ordered_json inputs = ordered_json::object();
  for (const auto& [path, digest] : p.required_inputs) inputs[path] = digest;
  return platform::json_text(
      ordered_json{{"schema_version", p.schema_version}, {"revision", p.revision}, {"required_inputs", inputs}}, indent);
}

// The result matches tiny_identity() exactly, which makes it the valid starting point that each
// case then alters.
void write_builder(const fs::path& root) {
  for (const auto& [path, content] : kInputs) spit(root / path, content);
  spit(root / "builder-revision.json", record_text(tiny_identity()));
}

void set_mtime(const fs::path& p, fs::file_time_type t) { fs::last_write_time(p, t); }

// GoogleTest builds a new fixture for each TEST_F, so every test starts with an empty home and
// with a checker that remembers nothing yet.
class BuildRulesTest : public ::testing::Test {
 protected:
  test::TempDataHome home;
  BuilderChecks rules{tiny_identity()};
};

// Layout and line endings of text must not matter, while a change in the record's values or in an
// input's content must. Every false case starts from a folder that would match, so a false answer
// can come only from its own change.
TEST_F(BuildRulesTest, BuilderMatchesOnContentAloneAndFailsOnAnyDifference) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> change;
    bool matches;
  };
  // Rewrites only the record, from an edited copy of the identity. The input files stay as they
  // were, so the checker has to notice that the record itself departs from its identity. The edit
  // is captured by value because the returned lambda runs long after this call.
  auto with_record = [](std::function<void(BuilderIdentity&)> edit, int indent = 2) {
    return [=](const fs::path& root) {
      auto p = tiny_identity();
      edit(p);
      spit(root / "builder-revision.json", record_text(p, indent));
    };
  };
  const std::vector<Case> cases = {
      {"as written", [](const fs::path&) {}, true},
      {"record re-indented with members and entries in another order",
       [](const fs::path& root) {
         // Same values, but entries walked backwards, members reversed and an indent of 7 instead
         // of 2. A match therefore needs the record to be parsed and compared by member; comparing
         // its text would fail here.
         auto p = tiny_identity();
         ordered_json inputs = ordered_json::object();
         for (auto it = p.required_inputs.rbegin(); it != p.required_inputs.rend(); ++it) inputs[it->first] = it->second;
         spit(root / "builder-revision.json",
              ordered_json{{"required_inputs", inputs}, {"revision", p.revision}, {"schema_version", 1}}.dump(7));
       },
       true},
      {"text inputs stored with CR LF",
       [](const fs::path& root) {
         // Both text inputs hash to the digests of their LF form. The .bin input is left alone,
         // since its CR LF belongs to its content.
         spit(root / "tools/clean_room_build.py", "import sys\r\nsys.exit(3)\r\n");
         spit(root / "config.toml", "[build]\r\njobs = 4\r\n");
       },
       true},
      {"one digest changed", with_record([](BuilderIdentity& p) { p.required_inputs[1].second[0] ^= 1; }), false},
      {"a digest in upper case",
       with_record([](BuilderIdentity& p) {
         // Digests are compared as exact text: the same value in upper case is a different record.
         // This one is config.toml's.
         for (auto& c : p.required_inputs[0].second) c = static_cast<char>(std::toupper(c));
       }),
       false},
      {"another revision", with_record([](BuilderIdentity& p) { p.revision = "2026.11.14-2"; }), false},
      {"schema version 2", with_record([](BuilderIdentity& p) { p.schema_version = 2; }), false},
      {"an input more", with_record([](BuilderIdentity& p) { p.required_inputs.emplace_back("extra.txt", sha("")); }), false},
      {"an input fewer", with_record([](BuilderIdentity& p) { p.required_inputs.pop_back(); }), false},
      {"record not JSON", [](const fs::path& root) { spit(root / "builder-revision.json", "{\"schema_version\": 1,"); },
       false},
      {"record missing", [](const fs::path& root) { fs::remove(root / "builder-revision.json"); }, false},
#ifndef _WIN32
      {"record is a FIFO",
       [](const fs::path& root) {
         // mkfifo fails on an existing path, so the record goes first. Opening a FIFO for reading
         // normally waits for a writer, and none comes here, so the checker has to turn it down
         // without such a wait or the test would hang. A failed ASSERT_EQ leaves only this lambda,
         // not the test.
         fs::remove(root / "builder-revision.json");
         ASSERT_EQ(mkfifo((root / "builder-revision.json").c_str(), 0600), 0);
       },
       false},
#endif
      {"record larger than any real one",
       [](const fs::path& root) { spit(root / "builder-revision.json", std::string(kMaxRecordBytes + 1, ' ')); }, false},
      {"an input edited", [](const fs::path& root) { spit(root / "config.toml", "[build]\njobs = 5\n"); }, false},
      {"an input missing", [](const fs::path& root) { fs::remove(root / "config.toml"); }, false},
      {"an input is a folder",
       [](const fs::path& root) {
         // The path still exists afterwards but has no bytes to hash, so a check for existence
         // alone would not be enough.
         fs::remove(root / "config.toml");
         fs::create_directory(root / "config.toml");
       },
       false},
      {"a lone CR added to a text input", [](const fs::path& root) { spit(root / "config.toml", "[build]\rjobs = 4\n"); },
       false},
      {".bin input with its CR LF turned into LF",
       [](const fs::path& root) { spit(root / "overlays/widths.bin", std::string("\x01\n\x02\r", 4)); }, false},
  };
  // One checker serves all cases, so each gets a numbered folder: neither leftover files nor a
  // result remembered for another root can decide its outcome.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto root = home.root() / ("builder-" + std::to_string(n++));
    write_builder(root);
    // The change comes before the first check of this root, because a result already remembered
    // could hide it.
    c.change(root);
    EXPECT_EQ(rules.builder_root_matches(root), c.matches);
  }
}

// Each case stores one text and names the text whose digest must come out, which pins the
// conversion down without repeating its code.
TEST(InputDigest, TurnsCrLfIntoLfInTextAndKeepsBinAsStored) {
  struct Case {
    const char* name;
    std::string stored;
    bool as_stored;
    std::string hashed;
  };
  // Only a CR directly before an LF is dropped, and the output is not converted again: CR CR LF
  // becomes CR LF, not LF. With 65535 letters in front, the CR is byte 65536, so for reads of 64
  // KiB it ends one piece and its LF opens the next. The reader has to hold such a CR back until
  // it sees the next byte, then drop it before an LF or keep it before a 'y'.
  const std::vector<Case> cases = {
      {"CR LF", "a\r\nb\r\n", false, "a\nb\n"},
      {"lone CR kept", "a\rb\r\n", false, "a\rb\n"},
      {"CR at the end kept", "a\r", false, "a\r"},
      {"CR CR LF", "\r\r\n", false, "\r\n"},
      {"CR LF split across read pieces", std::string(65535, 'x') + "\r\n", false, std::string(65535, 'x') + "\n"},
      {"lone CR at a piece end", std::string(65535, 'x') + "\ry", false, std::string(65535, 'x') + "\ry"},
      {".bin as stored", "a\r\nb", true, "a\r\nb"},
  };
  test::TempDataHome home;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    spit(home.root() / "input", c.stored);
    EXPECT_EQ(input_sha256(home.root() / "input", c.as_stored), sha(c.hashed));
  }
  // A file that can't be read gives no digest at all, so it can't be confused with an empty file,
  // which has one.
  EXPECT_EQ(input_sha256(home.root() / "missing", false), std::nullopt);
}

// With T as the time the record was written, the answers run: true at T, still true after an input
// edit, false at T+5, still false after the edit is undone, true at T+10.
TEST_F(BuildRulesTest, BuilderResultIsRememberedUntilItsRecordChanges) {
  const auto root = home.root() / "builder";
  write_builder(root);
  const auto record = root / "builder-revision.json";
  // Times are set relative to this one instead of being left to the clock, since two quick writes
  // can get the same time on a coarse file system.
  const auto written = fs::last_write_time(record);
  ASSERT_TRUE(rules.builder_root_matches(root));
  spit(root / "config.toml", "edited\n");
  EXPECT_TRUE(rules.builder_root_matches(root)) << "inputs are hashed again only when the record changes";
  // Only the record's time moves; its text stays the same. That alone makes the checker hash the
  // inputs again and find the edited config.toml.
  set_mtime(record, written + std::chrono::seconds(5));
  EXPECT_FALSE(rules.builder_root_matches(root));
  spit(root / "config.toml", kInputs.at("config.toml"));
  EXPECT_FALSE(rules.builder_root_matches(root)) << "a false result is remembered too";
  // T+5 is the time remembered with the false result, so a further step is needed to have the
  // restored input seen.
  set_mtime(record, written + std::chrono::seconds(10));
  EXPECT_TRUE(rules.builder_root_matches(root));
}

// A build folder as the builder leaves it: the executable and runtime-build.json beside it.
struct Build {
  fs::path exe;
  std::string disc = sha("main.dol");
  // Writes the executable and a record that agrees with it, the checker's identity and disc, so
  // the pair is current until a case changes it. The literal is split after \x7f because a hex
  // escape takes every hex digit that follows, and the E of ELF is one.
  void write(const BuilderChecks& rules, const std::string& content = "\x7f" "ELF native game") const {
    spit(exe, content);
    record(ordered_json{{"dol_sha256", disc},
                        {"builder_revision", rules.identity().revision},
                        {"builder_inputs", rules.identity_digest()},
                        {"executable_sha256", sha(content)}});
  }
  void record(const ordered_json& j) const { spit(exe.parent_path() / "runtime-build.json", j.dump(2)); }
  // Parsing throws on text that isn't JSON, so this is for records still intact.
  ordered_json recorded() const { return ordered_json::parse(slurp(exe.parent_path() / "runtime-build.json")); }
};

// The record's four members have to agree together. Each edit below spoils one and leaves the
// other three right, so no member can go unchecked unnoticed.
TEST_F(BuildRulesTest, BuildIsCurrentOnlyWhenItsRecordNamesThisBuilderThisDiscAndThisExecutable) {
  struct Case {
    const char* name;
    std::function<void(const Build&)> change;
    bool current;
  };
  // Reads the record back, passes one member through f and writes it again. The executable is
  // untouched, so its digest still fits unless that is the member edited.
  auto edit = [](const char* key, std::function<std::string(std::string)> f) {
    return [=](const Build& b) {
      auto j = b.recorded();
      j[key] = f(j[key].get<std::string>());
      b.record(j);
    };
  };
  auto upper = [](std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(c));
    return s;
  };
  const std::vector<Case> cases = {
      {"as built", [](const Build&) {}, true},
      {"disc digest in upper case", edit("dol_sha256", upper), false},
      {"another disc", edit("dol_sha256", [](std::string) { return sha("other.dol"); }), false},
      {"another builder revision", edit("builder_revision", [](std::string s) { return s + "x"; }), false},
      {"another builder", edit("builder_inputs", [](std::string) { return sha("other builder"); }), false},
      {"another executable digest", edit("executable_sha256", [](std::string) { return sha("other"); }), false},
      {"executable digest in upper case", edit("executable_sha256", upper), false},
      {"record without the executable digest",
       [](const Build& b) {
         // A member that is absent counts as a mismatch, the same as a wrong value.
         auto j = b.recorded();
         j.erase("executable_sha256");
         b.record(j);
       },
       false},
      {"record not JSON", [](const Build& b) { spit(b.exe.parent_path() / "runtime-build.json", "dol_sha256="); },
       false},
      {"record missing", [](const Build& b) { fs::remove(b.exe.parent_path() / "runtime-build.json"); }, false},
      {"executable missing", [](const Build& b) { fs::remove(b.exe); }, false},
      {"executable is a folder",
       [](const Build& b) {
         // As with an input, a folder in the file's place exists but can't be hashed.
         fs::remove(b.exe);
         fs::create_directory(b.exe);
       },
       false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The disc keeps its default digest, and the check is given that same b.disc. The "another
    // disc" case therefore differs through the record, not through the argument.
    Build b{home.root() / ("build-" + std::to_string(n++)) / "PogoNative.exe"};
    b.write(rules);
    c.change(b);
    EXPECT_EQ(rules.is_build_current(b.exe, b.disc), c.current);
  }
}

// Hashing is skipped while the size and time equal the remembered ones. Both versions of the
// content are 14 bytes long, so the size never changes here and the time alone decides.
TEST_F(BuildRulesTest, ExecutableIsHashedAgainWhenItsSizeOrTimeChanges) {
  Build b{home.root() / "build" / "PogoNative.exe"};
  b.write(rules, "native game v1");
  const auto built = fs::last_write_time(b.exe);
  ASSERT_TRUE(rules.is_build_current(b.exe, b.disc));

  // A new time forces a new hash, but the bytes are the same, so the digest still equals the
  // recorded one.
  set_mtime(b.exe, built + std::chrono::seconds(5));
  EXPECT_TRUE(rules.is_build_current(b.exe, b.disc)) << "touched only";

  // Same size and time as the remembered stamp: the remembered digest stands, unread.
  spit(b.exe, "native game v2");
  // Writing v2 gave the file a new time. Putting back the remembered one makes the stamp equal
  // again, and the answer stays true although the bytes now differ.
  set_mtime(b.exe, built + std::chrono::seconds(5));
  EXPECT_TRUE(rules.is_build_current(b.exe, b.disc));

  // One second more breaks the stamp. The file is read, and the digest of v2 isn't the one
  // recorded for v1.
  set_mtime(b.exe, built + std::chrono::seconds(6));
  EXPECT_FALSE(rules.is_build_current(b.exe, b.disc)) << "one byte changed";
  EXPECT_FALSE(rules.is_build_current(b.exe, sha("other.dol")));
}

// A path inside the builds folder needs a current record and a marker naming the same disc, while
// a path elsewhere needs only to exist.
TEST(RuntimeReadiness, BuildsMustBeCurrentForThePreparedDiscAndOtherPathsMustExist) {
  test::TempDataHome home;
  const auto data = home.data();
  const std::string disc = sha("prepared main.dol");
  Build current{data / "builds" / build_folder_name(disc) / "storage" / "toolchain" / "PogoNative.exe", disc};
  // runtime_ready takes nothing but settings, so the records must name the identity of
  // builder_checks(); one written with tiny_identity() would not fit.
  current.write(builder_checks());
  // A complete build with a valid record, wrong only in its disc, so the disc is what makes it not
  // ready.
  Build stale{data / "builds" / "clean-room-old" / "storage" / "toolchain" / "PogoNative.exe", sha("older disc")};
  stale.write(builder_checks());
  const auto custom = home.root() / "custom" / "game.exe";
  spit(custom, "no record beside me");

  struct Case {
    const char* name;
    std::optional<std::string> override_path;
    std::optional<std::string> marker;
    const char* label;
    bool ready;
  };
  // The label follows from the path alone: a missing build is still called built from your disc.
  // Whitespace around the marker's digest is ignored. The path through ".." still counts as inside
  // builds, while builds-old does not, though it begins with the same letters, so whole path
  // components have to be compared after the dots are resolved.
  const std::vector<Case> cases = {
      {"unset", std::nullopt, disc, "no runtime embedded", false},
      {"current build", current.exe.string(), "  " + disc + "\n", "built from your disc", true},
      {"build of another disc", stale.exe.string(), disc, "built from your disc", false},
      {"no ready marker", current.exe.string(), std::nullopt, "built from your disc", false},
      {"builds written with ..", (data / "builds" / ".." / "builds" / current.exe.lexically_relative(data / "builds")).string(),
       disc, "built from your disc", true},
      {"missing build", (data / "builds" / "gone" / "PogoNative.exe").string(), disc, "built from your disc", false},
      {"custom runtime without a record", custom.string(), std::nullopt, "custom runtime", true},
      {"missing custom runtime", (home.root() / "missing.exe").string(), disc, "custom runtime", false},
      {"beside builds", (data / "builds-old" / "PogoNative.exe").string(), disc, "custom runtime", false},
  };
  const auto marker = data / "game" / "SKQP4Z" / ".pogo-launcher-ready";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cases share one home, so the marker of the case before has to go first. Removing a file that
    // isn't there is no error.
    fs::remove(marker);
    if (c.marker) spit(marker, *c.marker);
    core::Settings s;
    s.runtime_override = c.override_path;
    EXPECT_EQ(runtime_label(s), c.label);
    EXPECT_EQ(runtime_ready(s), c.ready);
  }
}

// build_to_adopt returns a build only when the setting should change. An empty result means the
// setting stays, whether because it is a custom runtime or because this disc has no current build.
TEST(AdoptCurrentBuild, PointsAnUnsetOrStaleBuildOverrideAtThisDiscsCurrentBuild) {
  test::TempDataHome home;
  const auto data = home.data();
  const std::string disc = sha("prepared main.dol");
  Build current{data / "builds" / build_folder_name(disc) / "storage" / "toolchain" / "PogoNative.exe", disc};
  Build stale{data / "builds" / "clean-room-old" / "storage" / "toolchain" / "PogoNative.exe", sha("older disc")};
  stale.write(builder_checks());
  // No file is written at this path: being outside the builds folder is enough for it to be kept.
  const auto custom = (home.root() / "custom.exe").string();

  struct Case {
    const char* name;
    std::optional<std::string> before;
    bool built;
    std::optional<std::string> after;
  };
  const std::vector<Case> cases = {
      {"unset, build present", std::nullopt, true, current.exe.string()},
      {"unset, no build", std::nullopt, false, std::nullopt},
      {"another disc's build", stale.exe.string(), true, current.exe.string()},
      {"another disc's build, none for this disc", stale.exe.string(), false, stale.exe.string()},
      {"a custom runtime stays", custom, true, custom},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The current build sits at the same path in every case, so it is cleared each time and
    // written only where the case wants one.
    fs::remove_all(current.exe.parent_path());
    if (c.built) current.write(builder_checks());
    // The preparation's command stores the build it is given (tests/app/prepare_test.cpp).
    const auto build = build_to_adopt(c.before, disc);
    // Applies the answer as a caller would: with no build to adopt, the earlier setting is carried
    // over and compared with the expected one.
    EXPECT_EQ(build ? std::optional(platform::display_text(*build)) : c.before, c.after);
  }
}

#ifdef LUMO_STAGED_BUILDER
// The stand-in builder staged by the build carries the identity compiled in; copies of it are found
// through POGO_NATIVE_BUILDER_ROOT only while they hold everything a builder root needs.
TEST(NativeBuilder, StagedStandInIsFoundThroughTheEnvironmentWhenComplete) {
  const fs::path staged = LUMO_STAGED_BUILDER;
  if (!fs::exists(staged)) GTEST_SKIP() << "a release build embeds another identity and stages no stand-in";
  // Compared byte for byte, unlike the checker, which accepts other layouts of the same record.
  EXPECT_EQ(slurp(staged / "builder-revision.json"), identity_text());

  test::TempDataHome home;
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> change;
    bool found;
  };
  const std::vector<Case> cases = {
      {"as staged", [](const fs::path&) {}, true},
      {"every text input with CR LF",
       [](const fs::path& root) {
         for (const auto& [path, _] : identity().required_inputs) {
           // A .bin input is hashed as stored, so an added CR would change its digest and make the
           // copy fail.
           if (path.ends_with(".bin")) continue;
           std::string crlf;
           for (char c : slurp(root / path)) {
             // A CR is added only where none stands before the LF. Doubling one would give CR CR
             // LF, which is hashed as CR LF and no longer as LF.
             if (c == '\n' && !crlf.ends_with('\r')) crlf += '\r';
             crlf += c;
           }
           spit(root / path, crlf);
         }
       },
       true},
      {"no vendor folder", [](const fs::path& root) { fs::remove_all(root / "vendor"); }, false},
      {"no build script", [](const fs::path& root) { fs::remove(root / "tools" / "clean_room_build.py"); }, false},
      {"a stage edited", [](const fs::path& root) { spit(root / "tools" / "stages" / "link.py", "pass\n"); }, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto root = home.root() / ("native-builder-" + std::to_string(n++));
    // Changes are made to a copy, so the staged folder stays whole for the following cases.
    fs::copy(staged, root, fs::copy_options::recursive);
    c.change(root);
    test::set_env("POGO_NATIVE_BUILDER_ROOT", platform::path_text(root));
    EXPECT_EQ(find_native_builder(), c.found ? std::optional(root) : std::nullopt);
  }
  // A relative root is given back absolute, since the builder runs in another working folder.
  const auto before = fs::current_path();
  // native-builder-0 is the unchanged copy from the first case, still in the home folder.
  fs::current_path(home.root());
  test::set_env("POGO_NATIVE_BUILDER_ROOT", "native-builder-0");
  EXPECT_EQ(find_native_builder(), std::optional(home.root() / "native-builder-0"));
  // The working folder and the variable belong to the whole process, so both are put back for
  // later tests. The check above is an EXPECT, so these lines run even when it fails.
  fs::current_path(before);
  test::unset_env("POGO_NATIVE_BUILDER_ROOT");
}
#endif

}  // namespace
}  // namespace lumo::builder
