#include <gtest/gtest.h>

#include <cstdio>
#include <set>

#include "launch/program_cache.hpp"
#include "testkit/temp_home.hpp"

namespace lumo {
namespace {

namespace fs = std::filesystem;

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) out.insert(e.path().filename().string());
  return out;
}

void sized_file(const fs::path& p, std::uint64_t size) {
  test::spit(p, "");
  fs::resize_file(p, size);
}

TEST(ProgramCache, CopiesOnlyCacheFilesByNameTypeAndSizeAndNeverOverwrites) {
  test::TempDataHome home;
  const auto data = home.data();
  const auto exe = home.root() / "runtime" / "PogoNative.exe";
  const auto beside = exe.parent_path() / "program-cache";
  const auto target = data / "cache" / "program-cache";

  sized_file(beside / "0123456789abcdef.bin", launch::kMaxCacheFileBytes);
  sized_file(beside / "0123456789ABCDE0.bin", launch::kMaxCacheFileBytes + 1);
#ifndef _WIN32  // names differing only in case are one file on Windows
  test::spit(beside / "0123456789ABCDEF.bin", "upper-case digits");
#endif
  test::spit(beside / "0123456789abcdeg.bin", "not hex");
  test::spit(beside / "0123456789abcde.bin", "fifteen");
  test::spit(beside / "0123456789abcdef0.bin", "seventeen");
  test::spit(beside / "1123456789abcdef.BIN", "upper-case extension");
  test::spit(beside / "2123456789abcdef.bin.tmp", "other extension");
  fs::create_directories(beside / "3123456789abcdef.bin");
  test::spit(home.root() / "elsewhere", "linked");
  // Links need a privilege on Windows (and Wine has none): where one cannot be made, there is none to skip.
  std::error_code no_links;
  fs::create_symlink(home.root() / "elsewhere", beside / "4123456789abcdef.bin", no_links);
  test::spit(beside / "5123456789abcdef.bin", "new");
  test::spit(target / "5123456789abcdef.bin", "kept");

  auto cache = launch::seed_program_cache(data, exe);
  ASSERT_TRUE(cache);
  EXPECT_EQ(*cache, target);
  EXPECT_EQ(names_in(target),
#ifdef _WIN32
            (std::set<std::string>{"0123456789abcdef.bin", "5123456789abcdef.bin"}));
#else
            (std::set<std::string>{"0123456789abcdef.bin", "0123456789ABCDEF.bin", "5123456789abcdef.bin"}));
#endif
  EXPECT_EQ(fs::file_size(target / "0123456789abcdef.bin"), launch::kMaxCacheFileBytes);
  EXPECT_EQ(test::slurp(target / "5123456789abcdef.bin"), "kept");
}

TEST(ProgramCache, LooksIntoTheFirst32BuildEntriesThatAreCleanRoomBuilds) {
  test::TempDataHome home;
  const auto data = home.data();
  const auto builds = data / "builds";
  // 40 entries, each a clean-room build with one distinct cache file, a few not builds at all.
  for (int i = 0; i < 40; ++i) {
    const auto stem = std::string("aaaaaaaaaaaaaa") + (i < 10 ? "0" : "") + std::to_string(i);
    const std::string name = i % 10 == 3 ? "other-" + std::to_string(i) : "clean-room-" + std::to_string(i);
    test::spit(builds / name / "storage" / "toolchain" / "program-cache" / (stem + ".bin"), "x");
  }
  test::spit(builds / "clean-room-" / "storage" / "toolchain" / "program-cache" / "bbbbbbbbbbbbbbbb.bin", "x");
  test::spit(builds / "clean-room-file", "a file counts against the 32 too");

  // What the launcher must find follows the folder's own listing order.
  std::set<std::string> expected;
  std::size_t seen = 0;
  for (const auto& e : fs::directory_iterator(builds)) {
    if (seen++ == launch::kMaxCacheBuildFolders) break;
    const auto name = e.path().filename().string();
    if (!name.starts_with("clean-room-")) continue;
    for (const auto& f : names_in(e.path() / "storage" / "toolchain" / "program-cache")) expected.insert(f);
  }
  ASSERT_GE(expected.size(), 20u);

  auto cache = launch::seed_program_cache(data, home.root() / "nowhere" / "PogoNative.exe");
  ASSERT_TRUE(cache);
  EXPECT_EQ(names_in(*cache), expected);
}

TEST(ProgramCache, LooksAtTheFirst4096EntriesOfAFolder) {
  test::TempDataHome home;
  const auto exe = home.root() / "runtime" / "PogoNative.exe";
  char name[32];
  for (unsigned i = 0; i < launch::kMaxCacheFolderEntries + 4; ++i) {
    std::snprintf(name, sizeof name, "%016x.bin", i);
    test::spit(exe.parent_path() / "program-cache" / name, "");
  }
  auto cache = launch::seed_program_cache(home.data(), exe);
  ASSERT_TRUE(cache);
  EXPECT_EQ(names_in(*cache).size(), launch::kMaxCacheFolderEntries);
}

TEST(ProgramCache, AFolderThatCannotBeMadeGivesNothing) {
  test::TempDataHome home;
  test::spit(home.data() / "cache", "a file");
  EXPECT_EQ(launch::seed_program_cache(home.data(), home.root() / "PogoNative.exe"), std::nullopt);
}

}  // namespace
}  // namespace lumo
