#pragma once
// The gamepad service: one thread polls the gamepad library and publishes the connected
// controllers into the pad list and a newly pressed button into the capture slot.
#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "gamepad/virtual_pads.hpp"
#include "core/events.hpp"
#include "core/launcher_state.hpp"

namespace lumo::gamepad {

// Controller input names, in the order that decides which of several buttons pressed in one
// poll is captured.
inline constexpr std::array<std::string_view, 17> kPadButtons = {
    "South",     "East",      "West",  "North",   "LeftShoulder", "RightShoulder", "LeftTrigger", "RightTrigger", "Back",
    "Start",     "Guide",     "LeftStick", "RightStick", "DpadUp", "DpadDown", "DpadLeft", "DpadRight"};
inline constexpr std::array<std::string_view, 4> kPadAxes = {"LX", "LY", "RX", "RY"};

// The battery text of an entry from the library's power level (an SDL_JoystickPowerLevel).
std::string power_text(int sdl_power_level);

nlohmann::ordered_json to_json(const core::ControllerEntry& entry);
nlohmann::ordered_json to_json(const std::vector<core::ControllerEntry>& entries);

// The four commands; none waits for input.
std::vector<core::ControllerEntry> list_gamepads(core::PadList& pads);
void begin_capture(core::CaptureSlot& slot);
std::optional<std::string> poll_capture(core::CaptureSlot& slot);
void cancel_capture(core::CaptureSlot& slot);

// Where the poller sends controller presses for the page's navigation. Empty until the launcher
// sets it; the launcher drops them while the game runs, since the game has the controller then.
using NavSink = std::function<void(const core::events::GamepadNav&)>;
using NavOutlet = platform::Guarded<NavSink>;

// Key-repeat for a held direction: sent on the press, again after 400 ms, then every 90 ms.
class NavRepeat {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr auto kFirstRepeat = std::chrono::milliseconds(400);
  static constexpr auto kRepeat = std::chrono::milliseconds(90);

  // `held` is the direction held at `now` ("" for none); gives the direction to send, if any.
  // A direction pressed or held while `quiet` is never sent; it counts again once released.
  std::string_view step(std::string_view held, Clock::time_point now, bool quiet);
  // Whether a direction was held at the last step; with none held now, a step would do nothing.
  bool holding() const { return !held_.empty(); }

 private:
  std::string_view held_;
  Clock::time_point next_{};
  bool muted_ = false;
};

// The library context and the poll step. Only one may exist at a time: the library is global.
class GamepadPoller {
 public:
  // Starts the library's joystick and controller parts only; nothing when it cannot start.
  static std::unique_ptr<GamepadPoller> open(std::shared_ptr<core::PadList> pads,
                                             std::shared_ptr<core::CaptureSlot> capture,
                                             std::shared_ptr<NavOutlet> nav = nullptr);
  ~GamepadPoller();
  GamepadPoller(const GamepadPoller&) = delete;
  GamepadPoller& operator=(const GamepadPoller&) = delete;

  // One poll: drains the library's events, rebuilds the pad list, completes a waiting capture and
  // sends new presses and held directions to the navigation outlet (none while a capture waits or
  // holds an untaken name: the capture keeps the press).
  // `at` stands in for the clock (tests); the clock is read only while a direction is held.
  void poll(std::optional<NavRepeat::Clock::time_point> at = std::nullopt);

 private:
  struct Open;
  GamepadPoller(std::shared_ptr<core::PadList> pads, std::shared_ptr<core::CaptureSlot> capture,
                std::shared_ptr<NavOutlet> nav);

  std::shared_ptr<core::PadList> pads_;
  std::shared_ptr<core::CaptureSlot> capture_;
  std::shared_ptr<NavOutlet> nav_;
  NavRepeat repeat_;
  std::unique_ptr<Open> open_;
  // Button-table indices held in the previous poll, over all controllers.
  std::vector<std::size_t> previous_held_;
};

// The poller thread, polling every 16 ms until this handle goes (the launcher keeps it for the
// life of the process). A library that cannot start leaves the pad list empty, silently.
// With an inbox (tests only), it also plugs in and drives virtual controllers on request.
class GamepadThread {
 public:
  GamepadThread(std::shared_ptr<core::PadList> pads, std::shared_ptr<core::CaptureSlot> capture,
                std::shared_ptr<VirtualPadInbox> virtual_pads = nullptr, std::shared_ptr<NavOutlet> nav = nullptr);

 private:
  std::jthread thread_;
};

}  // namespace lumo::gamepad
