/*
 * Runs a real helper program whose arguments act as a small script: print text, show a variable,
 * sleep, start a grandchild, exit with a code. A typical test starts a child through start or
 * platform::spawn, reads its pipes to the end and only then waits for the exit code, so a child
 * with much output cannot block on a full pipe. Detached children give back nothing to wait for,
 * so the tests look for their traces instead. Variables set here belong to this process and are
 * inherited, which is why tests undo them after the spawn.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#endif

#include "platform/folders.hpp"
#include "platform/random.hpp"
#include "platform/subprocess.hpp"
#include "testkit/temp_home.hpp"

namespace lumo {
namespace {

// The helper program (tests/platform/child_helper.cpp) the children run.
const std::filesystem::path kChild = LUMO_TEST_CHILD;

// Returns only at the end of the pipe, that is, once every process holding its write end has
// closed it or ended.
std::vector<std::string> lines_of(int fd) {
  std::vector<std::string> lines;
  platform::read_lines(fd, [&](std::string l) { lines.push_back(std::move(l)); });
  return lines;
}

unsigned long own_pid() {
#ifdef _WIN32
  return GetCurrentProcessId();
#else
  return static_cast<unsigned long>(::getpid());
#endif
}


// A folder of its own for each test, with a name that is neither ASCII nor free of spaces. Wine hands
// out a process number again soon after its process ended, so the number alone is not unique.
class Subprocess : public ::testing::Test {
 protected:
  void SetUp() override {
    // The escapes are the UTF-8 bytes of ü and ß. The literal is split before "e" because that
    // letter is a hex digit and would be taken into the escape.
    folder = std::filesystem::temp_directory_path() /
             platform::path_from_utf8("lumo child gr\xC3\xBC\xC3\x9F" "e " + std::to_string(own_pid()) + "-" +
                                      platform::random_hex(4));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
  }
  void TearDown() override { test::remove_test_folder(folder); }
  std::filesystem::path folder;
};

// A failed spawn is recorded here and gives null, so callers assert the pointer before using it.
std::shared_ptr<platform::Child> start(std::vector<std::string> args, bool pipe_output = true) {
  auto child = platform::spawn({.program = kChild, .args = std::move(args), .pipe_output = pipe_output});
  EXPECT_TRUE(child) << child.error();
  return child ? *child : nullptr;
}

TEST_F(Subprocess, RunsWithItsFolderEnvironmentAndPipesAndReportsItsExit) {
  // Set in this process first, so that "unset" in the child's output proves the removal and not
  // mere absence.
  test::set_env("LUMO_TEST_REMOVED", "inherited");
  // The text with mixed line ends breaks into "a", two empty lines and "b". Expected below are
  // just "a" and "b", so carriage returns before a line end are trimmed and empty lines dropped,
  // as is the lone "\n" after them.
  std::vector<std::string> args = {"out", "out\\n",       "err", "err\\n", "out", "a\\r\\r\\n\\r\\n\\nb", "out", "\\n",
                                   "cwd", "env",          "LUMO_TEST_SET", "env", "LUMO_TEST_REMOVED", "env",
                                   "LUMO_TEST_WIDE"};
#ifndef _WIN32
  args.push_back("posix");
#endif
  args.insert(args.end(), {"exit", "3"});
  auto child = platform::spawn({.program = kChild,
                                .args = args,
                                .working_folder = folder,
                                .environment = {{"LUMO_TEST_SET", "1"},
                                                {"LUMO_TEST_REMOVED", std::nullopt},
                                                {"LUMO_TEST_WIDE", "gr\xC3\xBC\xC3\x9F" "e"}},
                                .pipe_output = true});
  test::set_env("LUMO_TEST_REMOVED", std::nullopt);
  ASSERT_TRUE(child) << child.error();
  std::vector<std::string> err;
  // The two pipes are drained at the same time; read one after the other, a child filling the
  // second would stall and never close the first.
  std::thread err_reader([&] { err = lines_of((*child)->take_stderr()); });
  auto out = lines_of((*child)->take_stdout());
  err_reader.join();
  ASSERT_GE(out.size(), 4u);
  // The same folder can be spelled in different ways, so it is compared as a folder and then
  // replaced by a fixed word for the comparison of the whole list.
  EXPECT_TRUE(std::filesystem::equivalent(platform::path_from_utf8(out[3]), folder)) << out[3];
  out[3] = "folder";
  std::vector<std::string> expected = {"out", "a", "b", "folder", "1", "unset", "gr\xC3\xBC\xC3\x9F" "e"};
#ifndef _WIN32
  expected.insert(expected.end(), {"own-group", "unblocked", "sigpipe-ignored"});
#endif
  EXPECT_EQ(out, expected);
  EXPECT_EQ(err, (std::vector<std::string>{"err"}));
  EXPECT_EQ((*child)->wait(), 3);
  // The exit code is kept: asking again after the wait gives the same number, not an empty result.
  EXPECT_EQ((*child)->try_wait(), 3);
}

TEST_F(Subprocess, ArgumentsArriveExactlyAsGiven) {
  // On Windows the arguments travel as one command line that the child splits again. Blanks,
  // quotes, empty arguments and backslashes before a quote or at the end are where the quoting
  // could change them.
  const std::vector<std::string> given = {"plain",       "two words",   "",         "tab\there",  "quote\"inside",
                                          "\"",          "trailing\\",  "end \\",   "a\\\\\"b",   "\\\\server\\share\\",
                                          "back\\slash", "\\\\",        "gr\xC3\xBC\xC3\x9F" "e", "-X", "a=b;c"};
  std::vector<std::string> args = {"args"};
  args.insert(args.end(), given.begin(), given.end());
  auto child = start(args);
  ASSERT_TRUE(child);
  std::vector<std::string> expected;
  // The brackets make an empty argument and blanks at either end visible; without them an empty
  // one would print an empty line, which read_lines drops.
  for (const auto& g : given) expected.push_back("[" + g + "]");
  EXPECT_EQ(lines_of(child->take_stdout()), expected);
  EXPECT_EQ(child->wait(), 0);
}

TEST_F(Subprocess, ExitCodesReadAsSignedNumbers) {
  struct Case {
    std::vector<std::string> args;
    int code;
  };
  // A child ended by a signal reports 128 plus its number, so SIGKILL, 9, gives 137. Windows codes
  // have 32 bits and are read as signed: 0xC0000005 is 3221225477, less 4294967296 gives
  // -1073741819.
  const std::vector<Case> cases = {
      {{"exit", "0"}, 0},
      {{"exit", "3"}, 3},
      {{"exit", "255"}, 255},
#ifdef _WIN32
      {{"crash"}, -1073741819},  // 0xC0000005
      {{"exit", "-2"}, -2},
#else
      {{"crash"}, 128 + SIGKILL},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    auto child = start(c.args, false);
    ASSERT_TRUE(child);
    EXPECT_EQ(child->wait(), c.code);
    EXPECT_EQ(child->try_wait(), c.code);
  }
}

TEST_F(Subprocess, EndingTheChildEndsItsOwnChildrenToo) {
  struct Case {
    const char* name;
    bool stop;
    int code;
  };
#ifdef _WIN32
  const Case cases[] = {{"kill_group", false, 1}, {"stop", true, 1}};
#else
  const Case cases[] = {{"kill_group", false, 128 + SIGKILL}, {"stop", true, 1}};
#endif
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto child = start({"grandchild", "30000", "out", "started\\n", "sleep", "30000"});
    ASSERT_TRUE(child);
    EXPECT_FALSE(child->try_wait().has_value());
    // Only once the grandchild runs is there something to end with it.
    std::promise<void> started;
    // The reader runs on its own thread because the pipe stays open until the child is ended
    // below. take_stdout is called here, while the lambda is made, not on that thread.
    auto rest = std::async(std::launch::async, [&, fd = child->take_stdout()] {
      std::vector<std::string> lines;
      platform::read_lines(fd, [&](std::string line) {
        // A promise can be fulfilled only once, a second set_value would throw, so just the first
        // line does it.
        if (lines.empty()) started.set_value();
        lines.push_back(std::move(line));
      });
      return lines;
    });
    ASSERT_EQ(started.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    const auto t0 = std::chrono::steady_clock::now();
    if (c.stop) {
      EXPECT_TRUE(child->stop());
    } else {
      child->kill_group();
    }
    EXPECT_EQ(child->wait(), c.code);
    // The pipe ends only when every holder of its write end, the grandchild too, has gone.
    ASSERT_EQ(rest.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(rest.get(), std::vector<std::string>{"started"});
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
  }
}

TEST_F(Subprocess, AChildOutlivesItsClosedOutputPipesAndAStopOfAnEndedChildSucceeds) {
  // Closing the launcher closes the read ends; the game's writes then fail instead of ending it.
  const auto marker = folder / "outlived";
  auto child = start({"late", "300", platform::path_text(marker)});
  ASSERT_TRUE(child);
  platform::close_descriptor(child->take_stdout());
  platform::close_descriptor(child->take_stderr());
  EXPECT_EQ(child->wait(), 0);
  EXPECT_TRUE(std::filesystem::exists(marker));
  // The child has already ended by itself; stopping it succeeds and leaves its exit code at 0.
  EXPECT_TRUE(child->stop());
  EXPECT_EQ(child->try_wait(), 0);

  auto running = start({"sleep", "30000"}, false);
  ASSERT_TRUE(running);
  EXPECT_TRUE(running->stop());
  EXPECT_EQ(running->wait(), 1);
  EXPECT_TRUE(running->stop()) << "stopping again once it has ended";
}

TEST_F(Subprocess, AProgramThatCannotStartGivesTheSystemText) {
#ifdef _WIN32
  // Wine has its own, shorter sentences for system errors.
  const bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  const std::string missing = wine ? "File not found." : "The system cannot find the file specified.";
#else
  const std::string missing = "No such file or directory";
#endif
  // One program is given with its folder, the other as a bare name to be searched for. Both must
  // fail in spawn itself, not later as an exit code of the child.
  for (const std::filesystem::path& program : {folder / "missing.exe", std::filesystem::path("lumo-no-such-program")}) {
    SCOPED_TRACE(platform::path_text(program));
    auto child = platform::spawn({.program = program});
    ASSERT_FALSE(child);
    EXPECT_EQ(child.error(), missing);
  }
}

TEST_F(Subprocess, NoOtherHandleOfTheLauncherReachesTheChild) {
  const auto leaked_file = folder / "leaked-handle";
  std::ofstream(leaked_file) << "secret";
#ifdef _WIN32
  // TRUE marks the handle as inheritable, so it is up to the spawn to keep it from the child.
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE leaked = CreateFileW(leaked_file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, &inheritable,
                              OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(leaked, INVALID_HANDLE_VALUE);
  // The way the child looks at a handle does see this one here.
  wchar_t name[MAX_PATH * 4];
  const DWORD n = GetFinalPathNameByHandleW(leaked, name, MAX_PATH * 4, 0);
  ASSERT_GT(n, 0u);
  EXPECT_EQ(std::filesystem::path(std::wstring(name, n)).filename(), "leaked-handle");
  const std::string value = std::to_string(reinterpret_cast<std::uintptr_t>(leaked));
#else
  const int leaked = ::open(leaked_file.c_str(), O_RDONLY);  // deliberately without close-on-exec
  ASSERT_GE(leaked, 0);
  const std::string value = std::to_string(leaked);
#endif
  // The child gets the number and looks it up in its own table, while the file is still open here.
  auto child = start({"handle", value});
#ifdef _WIN32
  CloseHandle(leaked);
#else
  ::close(leaked);
#endif
  ASSERT_TRUE(child);
  const auto out = lines_of(child->take_stdout());
  ASSERT_EQ(out.size(), 1u);
  // The child may well have something else open under that number, so only this file is ruled out.
  EXPECT_NE(out[0], "open leaked-handle");
  EXPECT_EQ(child->wait(), 0);
}

TEST_F(Subprocess, DetachedChildrenRunOnTheirOwn) {
  const auto marker = folder / "detached";
  ASSERT_TRUE(platform::spawn_detached({.program = kChild, .args = {"late", "0", platform::path_text(marker)}}));
  bool seen = false;
  // No child object comes back, so the marker file is the only sign; it is looked for up to 250
  // times, 20 ms apart, about 5 seconds.
  for (int i = 0; i < 250 && !seen; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    seen = std::filesystem::exists(marker);
  }
  EXPECT_TRUE(seen);
}

TEST_F(Subprocess, ProcessExistsUntilTheChildHasEnded) {
  EXPECT_TRUE(platform::process_exists(own_pid()));
  auto child = start({"sleep", "30000"}, false);
  ASSERT_TRUE(child);
  const unsigned long pid = child->pid();
  EXPECT_TRUE(platform::process_exists(pid));
  child->kill_group();
  child->wait();
  // Windows keeps a process number in use while a handle to the process is open, so the child
  // object is let go before asking again. The number was copied beforehand for this reason.
  child.reset();
  EXPECT_FALSE(platform::process_exists(pid));
}

TEST_F(Subprocess, LinesLongerThanTheLimitArriveInPieces) {
  auto child = start({"fill", "2500000"});
  ASSERT_TRUE(child);
  auto out = lines_of(child->take_stdout());
  std::size_t total = 0;
  for (const auto& l : out) {
    // The allowance is 1 MiB plus 8192 bytes, 1056768 in all, so 2500000 bytes need at least three
    // pieces.
    EXPECT_LE(l.size(), (1u << 20) + 8192u);
    total += l.size();
  }
  // Cutting a long line must neither lose nor add a byte.
  EXPECT_EQ(total, 2500000u);
  EXPECT_EQ(child->wait(), 0);
}

#ifdef _WIN32
TEST_F(Subprocess, EnvironmentNamesMatchWithoutRegardToCaseAndTheBlockIsSorted) {
  // These spellings differ from the ones passed to the spawn: the new value must take the place of
  // this variable, not stand beside it. LUMO_SORT_D is only inherited and must still be sorted in
  // among the given names.
  test::set_env("Lumo_Test_Case", "old");
  test::set_env("LUMO_TEST_GONE", "x");
  test::set_env("LUMO_SORT_D", "inherited");
  wchar_t path_value[32768];
  const DWORD path_size = GetEnvironmentVariableW(L"PATH", path_value, 32768);
  const std::string path = platform::path_text(std::filesystem::path(std::wstring(path_value, path_size)));
  auto child = platform::spawn(
      {.program = kChild,
       .args = {"env-starting", "lumo_test_case=", "env-starting", "LUMO_TEST_GONE=", "env-starting", "Path=",
                "env-starting", "lumo_sort_"},
       .environment = {{"LUMO_TEST_CASE", "new"},
                       {"lumo_test_gone", std::nullopt},
                       {"PATH", path + ";C:\\lumo-extra"},
                       {"LUMO_SORT_c", "3"},
                       {"lumo_sort_B", "2"},
                       {"LUMO_SORT__", "5"},
                       {"LUMO_SORT_a", "1"}},
       .pipe_output = true});
  // Undone before the assertion, which would leave the test and the variables behind with it.
  for (const char* name : {"Lumo_Test_Case", "LUMO_TEST_GONE", "LUMO_SORT_D"}) test::set_env(name, std::nullopt);
  ASSERT_TRUE(child) << child.error();
  // Names compare as upper case, so "_" comes after every letter.
  EXPECT_EQ(lines_of((*child)->take_stdout()),
            (std::vector<std::string>{"LUMO_TEST_CASE=new", "PATH=" + path + ";C:\\lumo-extra", "LUMO_SORT_a=1",
                                      "lumo_sort_B=2", "LUMO_SORT_c=3", "LUMO_SORT_D=inherited", "LUMO_SORT__=5"}));
  EXPECT_EQ((*child)->wait(), 0);
}
#else
// Children of this process that ended but were never reaped.
int zombie_children() {
  int zombies = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    // A stat file under /proc begins with the process number, the name in parentheses, the state
    // and the parent's number.
    std::ifstream stat(e.path() / "stat");
    std::string pid, comm, state, ppid;
    // Entries that are not processes, and processes gone since the listing, have nothing to read
    // and are passed over.
    if (!(stat >> pid >> comm >> state >> ppid)) continue;
    if (state == "Z" && ppid == std::to_string(::getpid())) ++zombies;
  }
  return zombies;
}

TEST_F(Subprocess, DetachedChildrenAreReapedWithoutAnyoneWaiting) {
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(platform::spawn_detached({.program = kChild, .args = {"exit", "0"}}));
  // Starts above zero so that the loop looks at least once. The children end in their own time, so
  // it looks up to 100 times within about 2 seconds.
  int zombies = 1;
  for (int i = 0; i < 100 && zombies > 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    zombies = zombie_children();
  }
  EXPECT_EQ(zombies, 0);
}
#endif

}  // namespace
}  // namespace lumo
