#include <gtest/gtest.h>

#include "core/launcher_state.hpp"

namespace lumo {
namespace {

TEST(LogBuffer, KeepsTheLast4000LinesInOrder) {
  core::LauncherState state;
  for (int i = 1; i <= 4001; ++i) core::append_log_line(state, "line " + std::to_string(i));
  auto lines = state.logs->snapshot();
  ASSERT_EQ(lines.size(), 4000u);
  EXPECT_EQ(lines.front(), "line 2");
  EXPECT_EQ(lines.back(), "line 4001");
  state.logs->clear();
  EXPECT_TRUE(state.logs->snapshot().empty());
}

}  // namespace
}  // namespace lumo
