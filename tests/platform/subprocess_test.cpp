#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/subprocess.hpp"

namespace lumo {
namespace {

std::vector<std::string> lines_of(int fd) {
  std::vector<std::string> lines;
  platform::read_lines(fd, [&](std::string l) { lines.push_back(std::move(l)); });
  return lines;
}

// Children of this process that ended but were never reaped.
int zombie_children() {
  int zombies = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(e.path() / "stat");
    std::string pid, comm, state, ppid;
    if (!(stat >> pid >> comm >> state >> ppid)) continue;
    if (state == "Z" && ppid == std::to_string(::getpid())) ++zombies;
  }
  return zombies;
}

TEST(Subprocess, RunsWithItsFolderEnvironmentAndPipesAndReportsItsExit) {
  const auto folder = std::filesystem::temp_directory_path();
  setenv("LUMO_TEST_REMOVED", "inherited", 1);
  int leaked = ::open("/dev/null", O_RDONLY);  // deliberately without close-on-exec
  const std::string script =
      "echo out; echo err >&2; printf 'a\\r\\r\\n\\r\\n\\nb'; echo; pwd; echo \"$LUMO_TEST_SET\"; "
      "echo \"${LUMO_TEST_REMOVED-unset}\"; [ -e /proc/$$/fd/" + std::to_string(leaked) + " ] && echo leaked; "
      "[ \"$(cut -d' ' -f5 /proc/$$/stat)\" = $$ ] && echo own-group; "
      "grep -q '^SigBlk:\\s*0*$' /proc/$$/status && echo unblocked; exit 3";
  auto child = platform::spawn({.program = "sh",
                                .args = {"-c", script},
                                .working_folder = folder,
                                .environment = {{"LUMO_TEST_SET", "1"}, {"LUMO_TEST_REMOVED", std::nullopt}},
                                .pipe_output = true});
  ::close(leaked);
  unsetenv("LUMO_TEST_REMOVED");
  ASSERT_TRUE(child) << child.error();
  std::vector<std::string> err;
  std::thread err_reader([&] { err = lines_of((*child)->take_stderr()); });
  auto out = lines_of((*child)->take_stdout());
  err_reader.join();
  EXPECT_EQ(out, (std::vector<std::string>{"out", "a", "b", folder.string(), "1", "unset", "own-group", "unblocked"}));
  EXPECT_EQ(err, (std::vector<std::string>{"err"}));
  EXPECT_EQ((*child)->wait(), 3);
  EXPECT_EQ((*child)->try_wait(), 3);
}

TEST(Subprocess, KillingTheGroupEndsTheChildAndItsOwnChildren) {
  auto child = platform::spawn({.program = "sh", .args = {"-c", "sleep 30 & sleep 30"}, .pipe_output = true});
  ASSERT_TRUE(child) << child.error();
  EXPECT_FALSE((*child)->try_wait().has_value());
  int out = (*child)->take_stdout();
  (*child)->kill_group();
  EXPECT_EQ((*child)->wait(), 128 + SIGKILL);
  // The pipe ends only when every member of the group, the background sleep too, has gone.
  EXPECT_TRUE(lines_of(out).empty());
}

TEST(Subprocess, AChildOutlivesItsClosedOutputPipesAndAStopReadsAsExitCodeOne) {
  // Closing the launcher closes the read ends; the game's writes then fail instead of killing it.
  const auto marker = std::filesystem::temp_directory_path() / ("lumo-outlived-" + std::to_string(::getpid()));
  std::filesystem::remove(marker);
  auto child = platform::spawn({.program = "sh",
                                .args = {"-c", "sleep 0.3; echo lost; echo lost >&2; touch '" + marker.string() + "'"},
                                .pipe_output = true});
  ASSERT_TRUE(child) << child.error();
  ::close((*child)->take_stdout());
  ::close((*child)->take_stderr());
  EXPECT_EQ((*child)->wait(), 0);
  EXPECT_TRUE(std::filesystem::exists(marker));
  std::filesystem::remove(marker);

  auto stopped = platform::spawn({.program = "sleep", .args = {"30"}});
  ASSERT_TRUE(stopped);
  (*stopped)->stop();
  EXPECT_EQ((*stopped)->wait(), 1);
  auto killed = platform::spawn({.program = "sleep", .args = {"30"}});
  ASSERT_TRUE(killed);
  (*killed)->kill_group();
  EXPECT_EQ((*killed)->wait(), 128 + SIGKILL);
}

TEST(Subprocess, AProgramThatCannotStartGivesTheSystemText) {
  auto child = platform::spawn({.program = "/nonexistent/program"});
  ASSERT_FALSE(child);
  EXPECT_EQ(child.error(), "No such file or directory");
}

TEST(Subprocess, DetachedChildrenAreReapedWithoutAnyoneWaiting) {
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(platform::spawn_detached({.program = "true"}));
  int zombies = 1;
  for (int i = 0; i < 100 && zombies > 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    zombies = zombie_children();
  }
  EXPECT_EQ(zombies, 0);
}

TEST(Subprocess, LinesLongerThanTheLimitArriveInPieces) {
  auto child = platform::spawn({.program = "sh", .args = {"-c", "head -c 2500000 /dev/zero | tr '\\0' x"},
                                .pipe_output = true});
  ASSERT_TRUE(child) << child.error();
  auto out = lines_of((*child)->take_stdout());
  std::size_t total = 0;
  for (const auto& l : out) {
    EXPECT_LE(l.size(), (1u << 20) + 8192u);
    total += l.size();
  }
  EXPECT_EQ(total, 2500000u);
  EXPECT_EQ((*child)->wait(), 0);
}

}  // namespace
}  // namespace lumo
