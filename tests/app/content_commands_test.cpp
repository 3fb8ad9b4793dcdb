/*
 * Drives the save-state commands through the launcher's dispatcher over a folder of handmade
 * files: listing joins the files that share a stem into one entry, and deleting by id removes them
 * together.
 */
#include <gtest/gtest.h>

#include "app/commands.hpp"
#include "app/launcher.hpp"
#include "testkit/temp_home.hpp"

namespace lumo {
namespace {

using core::ordered_json;

TEST(ContentCommands, SaveStatesAreListedAndDeletedThroughTheCommands) {
  test::TempDataHome home;
  const auto states = home.data() / "profile" / "savestates";
  test::spit(states / "a.kstate", "");
  test::spit(states / "a.json", R"({"format":1,"saved_ms":42,"note":"here"})");
  // Two bytes do for a thumbnail: 0x42 0x4D becomes Qk0= in the data URL expected below.
  test::spit(states / "a.bmp", "BM");
  app::Launcher l(app::build_command_table());

  auto listed = l.dispatcher().call("list_states", ordered_json::object());
  ASSERT_TRUE(listed) << listed.error().message;
  EXPECT_EQ(std::get<ordered_json>(*listed).dump(),
            R"([{"id":"a","saved_ms":42,"note":"here","compatible":true,"thumbnail":"data:image/bmp;base64,Qk0="}])");

  // An id that climbs out of the folder is refused, and state a is still there for the delete that
  // follows.
  auto bad = l.dispatcher().call("delete_state", ordered_json{{"id", "../a"}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "Unknown save state.");
  ASSERT_TRUE(l.dispatcher().call("delete_state", ordered_json{{"id", "a"}}));
  EXPECT_TRUE(std::filesystem::is_empty(states));
  auto empty = l.dispatcher().call("list_states", ordered_json::object());
  ASSERT_TRUE(empty);
  EXPECT_EQ(std::get<ordered_json>(*empty), ordered_json::array());
}

}  // namespace
}  // namespace lumo
