/*
 * Checks the small text rules for running the builder: the job count, the wording of an exit
 * status, how a search path is joined and which path prefix is dropped.
 */
#include <gtest/gtest.h>

#include "builder/runner.hpp"
#include "builder/runtime.hpp"

namespace lumo::builder {
namespace {

// Zero processors, which is how the standard library reports an unknown count, gives 4 jobs; 32 is
// capped at 10.
TEST(Runner, JobCountFollowsTheProcessorsUpToTen) {
  const std::pair<unsigned, const char*> cases[] = {{0, "4"}, {1, "1"}, {4, "4"}, {10, "10"}, {32, "10"}};
  for (auto [processors, jobs] : cases) EXPECT_EQ(job_count(processors), jobs) << processors;
}

TEST(Runner, ExitStatusTextIsTheDecimalCode) {
  EXPECT_EQ(exit_status_text(2), "exit code: 2");
  EXPECT_EQ(exit_status_text(137), "exit code: 137");
  // A code with its top bit set is a Windows status, written in hexadecimal.
  EXPECT_EQ(exit_status_text(-1073741819), "exit code: 0xc0000005");
  // Negative codes are shown as their unsigned 32-bit value, so -1 is 4294967295, or 0xffffffff.
  EXPECT_EQ(exit_status_text(-1), "exit code: 0xffffffff");
}

#ifdef _WIN32
TEST(Runner, SearchPathJoinsWithSemicolonsQuotingEntriesThatHoldOne) {
  // The empty last entry is kept and shows as a trailing semicolon.
  const std::vector<std::string> good = {R"(C:\Pack\toolchain\mingw64\bin)", R"(C:\a;b)", R"(C:\Windows)", ""};
  EXPECT_EQ(join_search_path(good), R"(C:\Pack\toolchain\mingw64\bin;"C:\a;b";C:\Windows;)");
  const std::vector<std::string> bad = {R"(C:\"quoted")", R"(C:\Windows)"};
  EXPECT_EQ(join_search_path(bad).error(), "path segment contains `\"`");
}
#else
// A colon can't be quoted in a POSIX search path, so such an entry is an error.
TEST(Runner, SearchPathJoinsWithColonsAndRefusesAnEntryHoldingOne) {
  const std::vector<std::string> good = {"/pack/toolchain/bin", "/pack/toolchain/python/bin", "/usr/bin", ""};
  EXPECT_EQ(join_search_path(good), "/pack/toolchain/bin:/pack/toolchain/python/bin:/usr/bin:");
  const std::vector<std::string> bad = {"/pack:x/toolchain/bin", "/usr/bin"};
  EXPECT_EQ(join_search_path(bad).error(), "path segment contains separator `:`");
}
#endif

// Without its prefix the UNC form would become UNC\server\share\pack, a relative path.
TEST(Runner, ExtendedLengthPrefixIsDroppedExceptForUncPaths) {
  const std::pair<const char*, const char*> cases[] = {
      {R"(\\?\C:\Packs\builder-pack)", R"(C:\Packs\builder-pack)"},
      {R"(\\?\UNC\server\share\pack)", R"(\\?\UNC\server\share\pack)"},
      {R"(C:\Packs\builder-pack)", R"(C:\Packs\builder-pack)"},
      {"/home/a/pack", "/home/a/pack"},
      {R"(\\server\share\pack)", R"(\\server\share\pack)"},
  };
  for (auto [given, used] : cases) EXPECT_EQ(without_extended_prefix(given), used) << given;
}

}  // namespace
}  // namespace lumo::builder
