// The gamepad service driven by the library's virtual controllers, one poll at a time.
#include <gtest/gtest.h>

#include <SDL.h>

#include "controls/gamepad.hpp"

namespace lumo::controls {
namespace {

using nlohmann::ordered_json;

// Buttons of the virtual controller, as its mapping names them.
enum VirtualButton {
  kA, kB, kX, kY, kLeftShoulder, kRightShoulder, kBack, kStart, kGuide, kLeftStick, kRightStick,
  kDpadUp, kDpadDown, kDpadLeft, kDpadRight, kTouchpad, kMisc, kPaddle, kButtonCount
};
enum VirtualAxis { kLeftX, kLeftY, kRightX, kRightY, kLeftTrigger, kRightTrigger, kAxisCount };

constexpr const char* kMapping =
    "Lumo Test Pad,a:b0,b:b1,x:b2,y:b3,leftshoulder:b4,rightshoulder:b5,back:b6,start:b7,guide:b8,"
    "leftstick:b9,rightstick:b10,dpup:b11,dpdown:b12,dpleft:b13,dpright:b14,touchpad:b15,misc1:b16,"
    "paddle1:b17,leftx:a0,lefty:a1,rightx:a2,righty:a3,lefttrigger:+a4,righttrigger:+a5,";

// A controller plugged in through the library's virtual joysticks, with its own handle to press
// buttons; the poller opens its own.
class VirtualPad {
 public:
  VirtualPad() {
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    // Not a controller until the mapping below makes it one.
    desc.type = SDL_JOYSTICK_TYPE_UNKNOWN;
    desc.naxes = kAxisCount;
    desc.nbuttons = kButtonCount;
    desc.name = "Virtual Device";
    const int index = SDL_JoystickAttachVirtualEx(&desc);
    EXPECT_GE(index, 0) << SDL_GetError();
    // A mapping names the device without the name checksum the library folds into its identifier.
    SDL_JoystickGUID device = SDL_JoystickGetDeviceGUID(index);
    device.data[2] = device.data[3] = 0;
    char guid[64];
    SDL_JoystickGetGUIDString(device, guid, sizeof guid);
    EXPECT_GE(SDL_GameControllerAddMapping((std::string(guid) + "," + kMapping).c_str()), 0) << SDL_GetError();
    joystick_ = SDL_JoystickOpen(index);
    EXPECT_NE(joystick_, nullptr) << SDL_GetError();
    id_ = SDL_JoystickInstanceID(joystick_);
  }
  ~VirtualPad() { unplug(); }

  void press(int button) { SDL_JoystickSetVirtualButton(joystick_, button, 1); }
  void release(int button) { SDL_JoystickSetVirtualButton(joystick_, button, 0); }
  void axis(int axis, Sint16 value) { EXPECT_EQ(SDL_JoystickSetVirtualAxis(joystick_, axis, value), 0) << SDL_GetError(); }
  void unplug() {
    if (joystick_ == nullptr) return;
    SDL_JoystickClose(joystick_);
    joystick_ = nullptr;
    for (int i = 0; i < SDL_NumJoysticks(); ++i) {
      if (SDL_JoystickGetDeviceInstanceID(i) == id_) SDL_JoystickDetachVirtual(i);
    }
  }
  std::uint32_t id() const { return static_cast<std::uint32_t>(id_); }

 private:
  SDL_Joystick* joystick_ = nullptr;
  SDL_JoystickID id_ = -1;
};

class Gamepad : public ::testing::Test {
 protected:
  void SetUp() override {
    poller = GamepadPoller::open(pads, capture);
    ASSERT_NE(poller, nullptr) << SDL_GetError();
    // Slots and capture order count every controller; a real one plugged in would come first.
    poller->poll();
    if (!list_gamepads(*pads).empty()) GTEST_SKIP() << "a real controller is connected; unplug it to run these";
  }
  std::vector<std::string> buttons(std::size_t slot) {
    auto list = list_gamepads(*pads);
    return slot < list.size() ? list[slot].buttons : std::vector<std::string>{"(no controller)"};
  }

  std::shared_ptr<core::PadList> pads = std::make_shared<core::PadList>();
  std::shared_ptr<core::CaptureSlot> capture = std::make_shared<core::CaptureSlot>();
  std::unique_ptr<GamepadPoller> poller;
};

TEST_F(Gamepad, WithNoControllerTheListIsEmptyAndCapturesWait) {
  begin_capture(*capture);
  poller->poll();
  EXPECT_EQ(to_json(list_gamepads(*pads)), ordered_json::array());
  EXPECT_EQ(poll_capture(*capture), std::nullopt);
}

TEST_F(Gamepad, AnEntryShowsItsMappingNameHeldButtonsInTableOrderAndAxes) {
  VirtualPad pad;
  poller->poll();
  // Pressed against table order; the touchpad is not in the table; a light trigger is not held.
  for (int b : {kDpadRight, kTouchpad, kB, kA, kStart}) pad.press(b);
  pad.axis(kRightTrigger, 32767);
  pad.axis(kLeftTrigger, 8000);
  pad.axis(kLeftX, 32767);
  pad.axis(kLeftY, -32768);  // pushed up
  pad.axis(kRightX, -16384);
  poller->poll();

  const auto list = to_json(list_gamepads(*pads));
  ASSERT_EQ(list.size(), 1u);
  // The library's virtual controllers carry no battery.
  EXPECT_EQ(list[0], ordered_json::parse(R"({"id":)" + std::to_string(pad.id()) + R"(,"slot":0,"name":"Lumo Test Pad",
      "mapped":true,"power":"Unknown","buttons":["South","East","RightTrigger","Start","DpadRight"],
      "axes":[["LX",1.0],["LY",1.0],["RX",-0.5],["RY",0.0]]})"));
  EXPECT_EQ(list.dump().find(R"("id")"), 2u) << "members keep their order";
}

TEST_F(Gamepad, SlotsFollowTheLibraryOrderAndAnUnpluggedControllerLeaves) {
  VirtualPad first, second;
  second.press(kY);
  poller->poll();
  auto list = list_gamepads(*pads);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].id, first.id());
  EXPECT_EQ(list[1].slot, 1u);
  EXPECT_EQ(list[1].buttons, std::vector<std::string>{"North"});

  first.unplug();
  poller->poll();
  list = list_gamepads(*pads);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].id, second.id());
  EXPECT_EQ(list[0].slot, 0u);
}

TEST_F(Gamepad, AButtonHeldBeforeTheCaptureBeganIsTakenOnlyWhenPressedAgain) {
  VirtualPad pad;
  pad.press(kA);
  poller->poll();
  begin_capture(*capture);
  poller->poll();
  EXPECT_EQ(poll_capture(*capture), std::nullopt);
  pad.release(kA);
  poller->poll();
  EXPECT_EQ(poll_capture(*capture), std::nullopt);
  pad.press(kA);
  poller->poll();
  EXPECT_EQ(poll_capture(*capture), "South");
}

TEST_F(Gamepad, OfTwoButtonsPressedInOnePollTheTableOrderWins) {
  VirtualPad pad;
  poller->poll();
  begin_capture(*capture);
  pad.press(kStart);
  pad.press(kX);
  poller->poll();
  EXPECT_EQ(poll_capture(*capture), "West");
}

TEST_F(Gamepad, OfTwoControllersTheEarlierOneInTheLibraryOrderWins) {
  VirtualPad first, second;
  poller->poll();
  begin_capture(*capture);
  second.press(kA);
  first.press(kDpadLeft);
  poller->poll();
  EXPECT_EQ(poll_capture(*capture), "DpadLeft");
}

TEST_F(Gamepad, ACapturedNameIsHandedOutOnceAndLaterPressesWaitForTheNextCapture) {
  VirtualPad pad;
  poller->poll();
  begin_capture(*capture);
  pad.press(kLeftShoulder);
  poller->poll();
  pad.press(kRightShoulder);
  poller->poll();
  EXPECT_EQ(poll_capture(*capture), "LeftShoulder");
  EXPECT_EQ(poll_capture(*capture), std::nullopt);

  pad.press(kGuide);
  poller->poll();
  EXPECT_EQ(poll_capture(*capture), std::nullopt);
  begin_capture(*capture);
  pad.press(kBack);
  poller->poll();
  EXPECT_EQ(poll_capture(*capture), "Back");
}

TEST_F(Gamepad, CancellingOrBeginningAgainDiscardsAnUntakenName) {
  VirtualPad pad;
  poller->poll();
  begin_capture(*capture);
  pad.press(kLeftStick);
  poller->poll();
  cancel_capture(*capture);
  EXPECT_EQ(poll_capture(*capture), std::nullopt);

  begin_capture(*capture);
  pad.press(kRightStick);
  poller->poll();
  begin_capture(*capture);
  EXPECT_EQ(poll_capture(*capture), std::nullopt);
  pad.press(kDpadDown);
  poller->poll();
  EXPECT_EQ(poll_capture(*capture), "DpadDown");

  // A cancelled capture takes nothing more.
  begin_capture(*capture);
  cancel_capture(*capture);
  pad.press(kDpadUp);
  poller->poll();
  EXPECT_EQ(poll_capture(*capture), std::nullopt);
}

TEST_F(Gamepad, TouchpadMiscAndPaddlesAreNeverCapturedNorListed) {
  VirtualPad pad;
  poller->poll();
  begin_capture(*capture);
  for (int b : {kTouchpad, kMisc, kPaddle}) pad.press(b);
  poller->poll();
  EXPECT_EQ(poll_capture(*capture), std::nullopt);
  EXPECT_EQ(buttons(0), std::vector<std::string>{});
  pad.axis(kLeftTrigger, 32767);
  poller->poll();
  EXPECT_EQ(poll_capture(*capture), "LeftTrigger");
}

TEST(GamepadPower, EachLibraryLevelHasItsText) {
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
