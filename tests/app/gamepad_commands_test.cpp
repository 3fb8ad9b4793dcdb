// The gamepad commands as the page calls them, over a pad list and capture slot the poller fills.
#include <gtest/gtest.h>

#include "app/commands.hpp"
#include "app/launcher.hpp"
#include "testkit/temp_home.hpp"

namespace lumo {
namespace {

using core::ordered_json;

ordered_json call(app::Launcher& l, const char* name) {
  auto r = l.dispatcher().call(name, ordered_json::object());
  EXPECT_TRUE(r) << name << ": " << r.error().message;
  return r ? std::get<ordered_json>(*r) : ordered_json("(failed)");
}

TEST(GamepadCommands, ListAndCaptureAnswerWithTheShapesThePageReads) {
  test::TempDataHome home;
  app::Launcher l(app::build_command_table());
  EXPECT_EQ(call(l, "list_gamepads"), ordered_json::array());

  core::ControllerEntry pad{7, 0, "Pad", true, "Charging(40)", {"South", "DpadUp"},
                            {{"LX", 0.1f}, {"LY", -1.0f}, {"RX", 0.0f}, {"RY", 0.25f}}};
  l.state().pads->with([&](auto& list) { list = {pad}; });
  EXPECT_EQ(call(l, "list_gamepads").dump(),
            R"j([{"id":7,"slot":0,"name":"Pad","mapped":true,"power":"Charging(40)","buttons":["South","DpadUp"],)j"
            R"j("axes":[["LX",0.1],["LY",-1.0],["RX",0.0],["RY",0.25]]}])j");

  EXPECT_EQ(call(l, "begin_capture"), nullptr);
  EXPECT_EQ(call(l, "poll_capture"), nullptr);
  // What the poller leaves when it sees a new press.
  l.state().capture->with([](auto& c) { c->captured = "East"; });
  EXPECT_EQ(call(l, "poll_capture"), "East");
  EXPECT_EQ(call(l, "poll_capture"), nullptr);
  EXPECT_EQ(call(l, "cancel_capture"), nullptr);
}

}  // namespace
}  // namespace lumo
