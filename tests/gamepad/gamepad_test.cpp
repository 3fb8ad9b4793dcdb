// The gamepad service driven by the library's virtual controllers, one poll at a time.
#include <gtest/gtest.h>

#include <SDL.h>

#include "gamepad/gamepad.hpp"
#include "gamepad/virtual_pads.hpp"

namespace lumo::gamepad {
namespace {

using nlohmann::ordered_json;

// Drives the poller with SDL virtual controllers and checks the three places a poll reports to:
// the pad list, the capture slot and the navigation outlet. A test changes a pad with plug, press
// or move, calls poll so that the change is seen, then reads the list, poll_capture or take_sent.
// The shared objects are handed to the poller in SetUp, and the virtual pads are made only once it
// has opened. Repeat timing and power texts are tested on their own, with no controller.
class Gamepad : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sink is in place before the poller opens, so events from the very first poll already
    // land in sent.
    nav->with([this](auto& sink) { sink = [this](const core::events::GamepadNav& e) { sent.push_back(e.payload()); }; });
    poller = GamepadPoller::open(pads, capture, nav);
    ASSERT_NE(poller, nullptr) << SDL_GetError();
    virtual_pads.emplace();
    // Slots and capture order count every controller; a real one plugged in would come first.
    poller->poll();
    // A skip in SetUp also keeps the test body from running.
    if (!list_gamepads(*pads).empty()) GTEST_SKIP() << "a real controller is connected; unplug it to run these";
  }
  std::vector<std::string> buttons(std::size_t slot) {
    auto list = list_gamepads(*pads);
    // The placeholder differs from an empty list, so a test that expects no held buttons cannot
    // pass when the slot has no controller.
    return slot < list.size() ? list[slot].buttons : std::vector<std::string>{"(no controller)"};
  }

  std::shared_ptr<core::PadList> pads = std::make_shared<core::PadList>();
  std::shared_ptr<core::CaptureSlot> capture = std::make_shared<core::CaptureSlot>();
  std::shared_ptr<NavOutlet> nav = std::make_shared<NavOutlet>();
  std::vector<ordered_json> sent;
  // What the navigation outlet received since the last call.
  ordered_json take_sent() {
    // Built from the whole vector, so an empty one gives [] and not null, which the comparisons
    // with array() rely on.
    ordered_json all(std::move(sent));
    sent.clear();
    return all;
  }
  // Controllers the library makes itself; each test plugs in its own.
  int plug(std::string_view name = "Lumo Test Pad") {
    auto handle = virtual_pads->attach(name);
    // The text after << is evaluated only when the check fails, which is when error() holds
    // something.
    EXPECT_TRUE(handle) << handle.error();
    return handle.value_or(-1);
  }
  void press(int pad, std::string_view button, bool down = true) {
    auto done = virtual_pads->set_button(pad, button, down);
    EXPECT_TRUE(done) << done.error();
  }
  void release(int pad, std::string_view button) { press(pad, button, false); }
  // Up is positive on LY here, while SDL's raw Y axis grows downward. A trigger moved this way
  // shows up in the list as a button, not as an axis.
  void move(int pad, std::string_view axis, double value) {
    auto done = virtual_pads->set_axis(pad, axis, value);
    EXPECT_TRUE(done) << done.error();
  }
  void unplug(int pad) { EXPECT_TRUE(virtual_pads->detach(pad)); }
  // The list carries SDL's instance id, which is not the handle that plug returns, so comparisons
  // go through here.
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
  move(pad, "LeftTrigger", 0.25);
  move(pad, "LX", 1.0);
  move(pad, "LY", 1.0);  // pushed up
  move(pad, "RX", -0.5);
  poller->poll();

  const auto list = to_json(list_gamepads(*pads));
  ASSERT_EQ(list.size(), 1u);
  // The library's virtual controllers carry no battery.
  EXPECT_EQ(list[0], ordered_json::parse(R"({"id":)" + std::to_string(id(pad)) + R"(,"slot":0,"name":"Lumo Test Pad",
      "mapped":true,"power":"Unknown","buttons":["South","East","RightTrigger","Start","DpadRight"],
      "axes":[["LX",1.0],["LY",1.0],["RX",-0.5],["RY",0.0]]})"));
  // Offset 2 is just past the opening [{ and so id has to be the first member.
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

  unplug(first);
  poller->poll();
  list = list_gamepads(*pads);
  ASSERT_EQ(list.size(), 1u);
  // The slot is only a position: the second pad moves from slot 1 to slot 0 but keeps its id.
  EXPECT_EQ(list[0].id, id(second));
  EXPECT_EQ(list[0].slot, 0u);
}

TEST_F(Gamepad, AButtonHeldBeforeTheCaptureBeganIsTakenOnlyWhenPressedAgain) {
  const int pad = plug();
  press(pad, "South");
  poller->poll();
  begin_capture(*capture);
  poller->poll();
  EXPECT_EQ(poll_capture(*capture), std::nullopt);
  release(pad, "South");
  // This poll records South as released, which is what makes the next press a new one.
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
  press(pad, "Start");
  // Start goes down first, yet West is taken: press order between two polls does not count.
  press(pad, "West");
  poller->poll();
  EXPECT_EQ(poll_capture(*capture), "West");
}

TEST_F(Gamepad, OfTwoControllersTheEarlierOneInTheLibraryOrderWins) {
  const int first = plug(), second = plug();
  poller->poll();
  begin_capture(*capture);
  press(second, "South");
  // Controller order also outranks press order: South went down first, but on the pad that was
  // plugged in later.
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
  // The slot already holds LeftShoulder, and a later press does not replace it.
  press(pad, "RightShoulder");
  poller->poll();
  EXPECT_EQ(poll_capture(*capture), "LeftShoulder");
  EXPECT_EQ(poll_capture(*capture), std::nullopt);

  press(pad, "Guide");
  poller->poll();
  EXPECT_EQ(poll_capture(*capture), std::nullopt);
  // Guide went down while no capture was running and is still held now, so this capture passes
  // over it and takes Back.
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
  // Beginning again drops the stored RightStick. The button is still held, so the next poll does
  // not take it a second time and DpadDown wins.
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
  // The trigger being taken shows that the capture was still waiting, so the empty results above
  // do not come from a capture that had ended.
  move(pad, "LeftTrigger", 1.0);
  poller->poll();
  EXPECT_EQ(poll_capture(*capture), "LeftTrigger");
}

TEST(GamepadNavRepeat, AHeldDirectionRepeatsAfter400MsThenEvery90Ms) {
  using namespace std::chrono_literals;
  // Starting 10 s past the epoch keeps t0 distinct from a default-constructed time point.
  const auto t0 = NavRepeat::Clock::time_point{} + 10s;
  // One call of step: the offset from t0, the direction held, whether navigation is muted, and the
  // direction that must come back, empty for none.
  struct Step {
    std::chrono::milliseconds at;
    std::string_view held;
    bool quiet;
    std::string_view sent;
  };
  // The late poll shows how the next repeat is set: after the one at 596 the next is due at 686,
  // the poll at 900 sends it once, and the following one is counted from 900, so 916 is silent and
  // 990 sends.
  const Step steps[] = {
      {0ms, "", false, ""},
      {16ms, "down", false, "down"},  // the press itself
      {32ms, "down", false, ""},
      {400ms, "down", false, ""},     // 384 ms after the press
      {416ms, "down", false, "down"}, // first repeat
      {496ms, "down", false, ""},
      {506ms, "down", false, "down"}, // then every 90 ms
      {596ms, "down", false, "down"},
      {900ms, "down", false, "down"}, // a late poll sends once, not a burst
      {916ms, "down", false, ""},
      {990ms, "down", false, "down"},
      {1000ms, "left", false, "left"}, // a new direction is sent at once and waits 400 ms again
      {1300ms, "left", false, ""},
      {1400ms, "left", false, "left"},
      {1410ms, "", false, ""},
      {1420ms, "left", false, "left"},
      // Quiet (a capture waits): nothing, and a direction held through it waits for its release.
      {1500ms, "left", true, ""},
      {2000ms, "left", false, ""},
      {2100ms, "up", true, ""},
      {2200ms, "up", false, ""},
      {2300ms, "", false, ""},
      {2316ms, "up", false, "up"},
  };
  // One object runs through all the rows, so each row depends on those before it and they cannot
  // be reordered.
  NavRepeat repeat;
  for (const auto& s : steps) {
    SCOPED_TRACE(s.at.count());
    EXPECT_EQ(repeat.step(s.held, t0 + s.at, s.quiet), s.sent);
  }
}

TEST_F(Gamepad, NavigationSendsNewPressesAndRepeatsHeldDirectionsOfDpadOrLeftStick) {
  using namespace std::chrono_literals;
  // Every poll below is given its time, so the test never sleeps and a slow machine does not
  // change the result.
  const auto t0 = NavRepeat::Clock::now();
  const int pad = plug();
  poller->poll(t0);
  press(pad, "South");
  move(pad, "RightTrigger", 1.0);
  poller->poll(t0 + 16ms);
  EXPECT_EQ(take_sent(), ordered_json::parse(R"([{"button":"South"},{"button":"RightTrigger"}])"));
  poller->poll(t0 + 600ms);
  EXPECT_EQ(take_sent(), ordered_json::array()) << "a held button is sent once";
  release(pad, "South");
  move(pad, "RightTrigger", 0.0);

  press(pad, "DpadDown");
  // Four polls give three events: the press at 1000, nothing at 1200, the first repeat at 1400
  // after 400 ms, and the next at 1490 after 90 ms.
  poller->poll(t0 + 1000ms);
  poller->poll(t0 + 1200ms);
  poller->poll(t0 + 1400ms);
  poller->poll(t0 + 1490ms);
  EXPECT_EQ(take_sent(), ordered_json::parse(R"([{"direction":"down"},{"direction":"down"},{"direction":"down"}])"));
  release(pad, "DpadDown");
  poller->poll(t0 + 1500ms);

  // The stick's stronger axis decides; a light push is no direction.
  move(pad, "LX", -0.3);
  poller->poll(t0 + 2000ms);
  move(pad, "LY", 0.8);  // pushed up
  move(pad, "LX", -0.6);
  // Up at 0.8 beats left at 0.6. Once LY is back to 0, left is a new direction and goes out 16 ms
  // later without waiting for a repeat.
  poller->poll(t0 + 2016ms);
  move(pad, "LY", 0.0);
  poller->poll(t0 + 2032ms);
  EXPECT_EQ(take_sent(), ordered_json::parse(R"([{"direction":"up"},{"direction":"left"}])"));
}

TEST_F(Gamepad, NavigationIsSilentWhileACaptureWaitsOrHoldsItsName) {
  const int pad = plug();
  poller->poll();
  begin_capture(*capture);
  press(pad, "East");
  press(pad, "DpadUp");
  poller->poll();
  EXPECT_EQ(take_sent(), ordered_json::array());
  // Captured, not yet taken: still the capture's press.
  press(pad, "North");
  poller->poll();
  EXPECT_EQ(take_sent(), ordered_json::array());
  EXPECT_EQ(poll_capture(*capture), "East");

  // Once taken, what is still held stays silent; a new press counts.
  poller->poll();
  EXPECT_EQ(take_sent(), ordered_json::array());
  press(pad, "West");
  // DpadUp has to be seen released by one poll before its next press counts, so the release and
  // the press are polled separately.
  release(pad, "DpadUp");
  poller->poll();
  press(pad, "DpadUp");
  poller->poll();
  EXPECT_EQ(take_sent(), ordered_json::parse(R"([{"button":"West"},{"direction":"up"}])"));
}

TEST(GamepadPower, EachLibraryLevelHasItsText) {
  // The percentages are the upper bounds SDL gives for its levels. SDL_JOYSTICK_POWER_MAX only
  // marks the end of the enum, so it has to read as Unknown.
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
}  // namespace lumo::gamepad
