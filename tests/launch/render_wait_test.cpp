/*
 * Checks that the frame-pacing mode is written to a small text file in the profile folder as a
 * whole or not at all, and that a failed write reports its reason and leaves nothing extra behind.
 */
#include <gtest/gtest.h>

#include <thread>

#include "launch/render_wait.hpp"
#include "testkit/temp_home.hpp"

namespace lumo {
namespace {

TEST(RenderWait, WritesTheModeAtomically) {
  test::TempDataHome home;
  auto profile = home.root() / "profile";
  auto on = launch::write_render_wait(core::ProfileFolder(profile), true);
  ASSERT_TRUE(on) << on.error();
  EXPECT_EQ(*on, profile / "render-wait.txt");
  EXPECT_EQ(test::slurp(*on), "timer\n");
  ASSERT_TRUE(launch::write_render_wait(core::ProfileFolder(profile), false));
  EXPECT_EQ(test::slurp(*on), "cv\n");

  // Concurrent writers never share a temporary name, and none is left behind.
  std::vector<std::thread> writers;
  const core::ProfileFolder folder(profile);
  // Four threads write each mode, so either may win. The index is captured by value because the
  // loop goes on changing its own copy.
  for (int i = 0; i < 8; ++i) writers.emplace_back([&, i] { EXPECT_TRUE(launch::write_render_wait(folder, i % 2)); });
  for (auto& w : writers) w.join();
  // The count is needed as well as the name check, which would also pass on an empty folder.
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(profile)) {
    ++files;
    EXPECT_EQ(e.path().filename(), "render-wait.txt");
  }
  EXPECT_EQ(files, 1);
}

TEST(RenderWait, FailuresCarryTheMessageAndLeaveNoTemporaryFile) {
  test::TempDataHome home;
  auto profile = home.root() / "profile";
  // The folder in the target's place is not empty, so a rename cannot replace it.
  std::filesystem::create_directories(profile / "render-wait.txt" / "x");
  auto r = launch::write_render_wait(core::ProfileFolder(profile), true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), std::string("Could not update frame pacing: ") + test::system_text(test::Fault::FolderInTheWay));
  for (const auto& e : std::filesystem::directory_iterator(profile)) EXPECT_EQ(e.path().filename(), "render-wait.txt");

  // A plain file stands where the profile's parent folder should be. This failure carries the
  // system's text alone, without the prefix of the case above.
  test::spit(home.root() / "file", "x");
  auto blocked = launch::write_render_wait(core::ProfileFolder(home.root() / "file" / "profile"), true);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), test::system_text(test::Fault::FileInTheWay));
}

}  // namespace
}  // namespace lumo
