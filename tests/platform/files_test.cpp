#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>

#include "platform/files.hpp"
#include "testkit/temp_home.hpp"

namespace lumo {
namespace {

using test::spit;

// Every change a remembered read could miss: the memo must answer as a fresh read would.
TEST(SmallFileMemo, AnswersAsAFreshReadAfterEveryKindOfChange) {
  test::TempDataHome home;
  const auto file = home.root() / "active-release";
  platform::SmallFileMemo memo(std::chrono::nanoseconds(0));  // remembers every read at once
  spit(file, "SKQP4Z");
  EXPECT_EQ(memo.read(file).value(), "SKQP4Z");
  EXPECT_EQ(memo.read(file).value(), "SKQP4Z");

  // Edited in place, same size, modification time put back: the change time still tells.
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  { std::fstream(file, std::ios::in | std::ios::out | std::ios::binary) << "SKQE4Z"; }
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  EXPECT_EQ(memo.read(file).value(), "SKQE4Z");

  // Replaced by a rename, as the launcher writes it.
  spit(home.root() / "next", "SKQJ4Z");
  std::filesystem::rename(home.root() / "next", file);
  EXPECT_EQ(memo.read(file).value(), "SKQJ4Z");

  std::filesystem::remove(file);
  auto gone = memo.read(file);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), platform::read_file(file).error());

  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  EXPECT_FALSE(memo.read(file)) << "a FIFO is refused without waiting for a writer";
}

}  // namespace
}  // namespace lumo
