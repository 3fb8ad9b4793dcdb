// The gamepad service driven by the library's virtual controllers, one poll at a time.
#include <gtest/gtest.h>

#include <SDL.h>

#include "controls/gamepad.hpp"
#include "controls/virtual_pads.hpp"

namespace lumo::controls {
namespace {

using nlohmann::ordered_json;

// Shares one pad list and one capture slot between the poller, which fills them, and the free
// functions through which the tests read them. A change to a virtual pad shows up after the next
// poll(), so the tests decide which presses fall into the same poll.
class Gamepad : public ::testing::Test {
 protected:
  void SetUp() override {
    poller = GamepadPoller::open(pads, capture);
    ASSERT_NE(poller, nullptr) << SDL_GetError();
    virtual_pads.emplace();
    // Slots and capture order count every controller; a real one plugged in would come first.
    poller->poll();
    if (!list_gamepads(*pads).empty()) GTEST_SKIP() << "a real controller is connected; unplug it to run these";
  }
  // A slot past the end gives a marker text instead of reading outside the list, so the comparison
  // fails with a readable message.
  std::vector<std::string> buttons(std::size_t slot) {
    auto list = list_gamepads(*pads);
    return slot < list.size() ? list[slot].buttons : std::vector<std::string>{"(no controller)"};
  }

  std::shared_ptr<core::PadList> pads = std::make_shared<core::PadList>();
  std::shared_ptr<core::CaptureSlot> capture = std::make_shared<core::CaptureSlot>();
  // Controllers the library makes itself; each test plugs in its own.
  int plug(std::string_view name = "Lumo Test Pad") {
    auto handle = virtual_pads->attach(name);
    EXPECT_TRUE(handle) << handle.error();
    // EXPECT lets the helper carry on after a failure, as ASSERT cannot be used in a function that
    // returns a value; -1 then stands for the missing pad.
    return handle.value_or(-1);
  }
  void press(int pad, std::string_view button, bool down = true) {
    auto done = virtual_pads->set_button(pad, button, down);
    EXPECT_TRUE(done) << done.error();
  }
  void release(int pad, std::string_view button) { press(pad, button, false); }
  void move(int pad, std::string_view axis, double value) {
    auto done = virtual_pads->set_axis(pad, axis, value);
    EXPECT_TRUE(done) << done.error();
  }
  void unplug(int pad) { EXPECT_TRUE(virtual_pads->detach(pad)); }
  std::uint32_t id(int pad) { return virtual_pads->instance_id(pad); }

  std::unique_ptr<GamepadPoller> poller;
  // Declared after the poller so they are unplugged while the library still runs.
  std::optional<VirtualPads> virtual_pads;
};

TEST_F(Gamepad, WithNoControllerTheListIsEmptyAndCapturesWait) {
  begin_capture(*capture);
  poller->poll();
  EXPECT_EQ(to_json(list_gamepads(*pads)), ordered_json::array());
  EXPECT_EQ(poll_capture(*capture), std::nullopt);
}

TEST_F(Gamepad, AnEntryShowsItsMappingNameHeldButtonsInTableOrderAndAxes) {
  const int pad = plug();
  poller->poll();
  // Pressed against table order; the touchpad is not in the table; a light trigger is not held.
  for (auto b : {"DpadRight", "Touchpad", "East", "South", "Start"}) press(pad, b);
  move(pad, "RightTrigger", 1.0);
  // A pull of 0.25 stays out of the button list while 1.0 counts as held, so the trigger threshold
  // lies somewhere between the two.
  move(pad, "LeftTrigger", 0.25);
  move(pad, "LX", 1.0);
  move(pad, "LY", 1.0);  // pushed up
  move(pad, "RX", -0.5);
  poller->poll();

  // The triggers show up among the buttons and not among the axes, and RY, which was not moved, is
  // still listed as 0.0. The id is given at run time, so it is spliced into the expected text.
  const auto list = to_json(list_gamepads(*pads));
  ASSERT_EQ(list.size(), 1u);
  // The library's virtual controllers carry no battery.
  EXPECT_EQ(list[0], ordered_json::parse(R"({"id":)" + std::to_string(id(pad)) + R"(,"slot":0,"name":"Lumo Test Pad",
      "mapped":true,"power":"Unknown","buttons":["South","East","RightTrigger","Start","DpadRight"],
      "axes":[["LX",1.0],["LY",1.0],["RX",-0.5],["RY",0.0]]})"));
  EXPECT_EQ(list.dump().find(R"("id")"), 2u) << "members keep their order";
}

TEST_F(Gamepad, SlotsFollowTheLibraryOrderAndAnUnpluggedControllerLeaves) {
  const int first = plug(), second = plug();
  press(second, "North");
  poller->poll();
  auto list = list_gamepads(*pads);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].id, id(first));
  EXPECT_EQ(list[1].slot, 1u);
  EXPECT_EQ(list[1].buttons, std::vector<std::string>{"North"});

  // The id stays with the pad, while the slot is its position in the list: the second pad moves
  // from slot 1 to slot 0.
  unplug(first);
  poller->poll();
  list = list_gamepads(*pads);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].id, id(second));
  EXPECT_EQ(list[0].slot, 0u);
}

TEST_F(Gamepad, AButtonHeldBeforeTheCaptureBeganIsTakenOnlyWhenPressedAgain) {
  const int pad = plug();
  press(pad, "South");
  poller->poll();
  // South is already down when the capture begins, so neither the held button nor its release
  // counts; the capture stays pending until the fresh press.
  begin_capture(*capture);
  poller->poll();
  EXPECT_EQ(poll_capture(*capture), std::nullopt);
  release(pad, "South");
  poller->poll();
  EXPECT_EQ(poll_capture(*capture), std::nullopt);
  press(pad, "South");
  poller->poll();
  EXPECT_EQ(poll_capture(*capture), "South");
}

TEST_F(Gamepad, OfTwoButtonsPressedInOnePollTheTableOrderWins) {
  const int pad = plug();
  poller->poll();
  begin_capture(*capture);
  // Start goes down first, yet both presses are seen by the same poll, where West comes earlier in
  // the table.
  press(pad, "Start");
  press(pad, "West");
  poller->poll();
  EXPECT_EQ(poll_capture(*capture), "West");
}

TEST_F(Gamepad, OfTwoControllersTheEarlierOneInTheLibraryOrderWins) {
  const int first = plug(), second = plug();
  poller->poll();
  begin_capture(*capture);
  // The second pad is pressed first, but within one poll the order of the pads decides.
  press(second, "South");
  press(first, "DpadLeft");
  poller->poll();
  EXPECT_EQ(poll_capture(*capture), "DpadLeft");
}

TEST_F(Gamepad, ACapturedNameIsHandedOutOnceAndLaterPressesWaitForTheNextCapture) {
  const int pad = plug();
  poller->poll();
  begin_capture(*capture);
  press(pad, "LeftShoulder");
  poller->poll();
  // The first name is still waiting to be taken, and this later press must not replace it.
  press(pad, "RightShoulder");
  poller->poll();
  EXPECT_EQ(poll_capture(*capture), "LeftShoulder");
  EXPECT_EQ(poll_capture(*capture), std::nullopt);

  // The capture has ended, so Guide is ignored. It is still held when the next capture begins,
  // which leaves Back as the only new press.
  press(pad, "Guide");
  poller->poll();
  EXPECT_EQ(poll_capture(*capture), std::nullopt);
  begin_capture(*capture);
  press(pad, "Back");
  poller->poll();
  EXPECT_EQ(poll_capture(*capture), "Back");
}

TEST_F(Gamepad, CancellingOrBeginningAgainDiscardsAnUntakenName) {
  const int pad = plug();
  poller->poll();
  begin_capture(*capture);
  press(pad, "LeftStick");
  poller->poll();
  cancel_capture(*capture);
  EXPECT_EQ(poll_capture(*capture), std::nullopt);

  begin_capture(*capture);
  press(pad, "RightStick");
  poller->poll();
  // Beginning again drops RightStick, and as that button stays down it is not taken a second time;
  // DpadDown is the next new press.
  begin_capture(*capture);
  EXPECT_EQ(poll_capture(*capture), std::nullopt);
  press(pad, "DpadDown");
  poller->poll();
  EXPECT_EQ(poll_capture(*capture), "DpadDown");

  // A cancelled capture takes nothing more.
  begin_capture(*capture);
  cancel_capture(*capture);
  press(pad, "DpadUp");
  poller->poll();
  EXPECT_EQ(poll_capture(*capture), std::nullopt);
}

TEST_F(Gamepad, TouchpadMiscAndPaddlesAreNeverCapturedNorListed) {
  const int pad = plug();
  poller->poll();
  begin_capture(*capture);
  for (auto b : {"Touchpad", "Misc1", "Paddle1"}) press(pad, b);
  poller->poll();
  EXPECT_EQ(poll_capture(*capture), std::nullopt);
  EXPECT_EQ(buttons(0), std::vector<std::string>{});
  // The ignored buttons did not use up the capture: a full trigger pull still completes it.
  move(pad, "LeftTrigger", 1.0);
  poller->poll();
  EXPECT_EQ(poll_capture(*capture), "LeftTrigger");
}

TEST(GamepadPower, EachLibraryLevelHasItsText) {
  // SDL_JOYSTICK_POWER_MAX marks the end of the enum and is no real level, so it gets the same
  // text as an unknown one.
  const std::pair<int, const char*> cases[] = {
      {SDL_JOYSTICK_POWER_UNKNOWN, "Unknown"},       {SDL_JOYSTICK_POWER_EMPTY, "Discharging(5)"},
      {SDL_JOYSTICK_POWER_LOW, "Discharging(20)"},   {SDL_JOYSTICK_POWER_MEDIUM, "Discharging(70)"},
      {SDL_JOYSTICK_POWER_FULL, "Discharging(100)"}, {SDL_JOYSTICK_POWER_WIRED, "Wired"},
      {SDL_JOYSTICK_POWER_MAX, "Unknown"},
  };
  for (const auto& [level, text] : cases) {
    SCOPED_TRACE(level);
    EXPECT_EQ(power_text(level), text);
  }
}

}  // namespace
}  // namespace lumo::controls
