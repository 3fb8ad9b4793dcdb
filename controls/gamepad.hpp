#pragma once
// The gamepad service: one thread polls the gamepad library and publishes the connected
// controllers into the pad list and a newly pressed button into the capture slot.
#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "controls/virtual_pads.hpp"
#include "core/launcher_state.hpp"

namespace lumo::controls {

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

// The library context and the poll step. Only one may exist at a time: the library is global.
class GamepadPoller {
 public:
  // Starts the library's joystick and controller parts only; nothing when it cannot start.
  static std::unique_ptr<GamepadPoller> open(std::shared_ptr<core::PadList> pads,
                                             std::shared_ptr<core::CaptureSlot> capture);
  ~GamepadPoller();
  GamepadPoller(const GamepadPoller&) = delete;
  GamepadPoller& operator=(const GamepadPoller&) = delete;

  // One poll: drains the library's events, rebuilds the pad list, completes a waiting capture.
  void poll();

 private:
  struct Open;
  GamepadPoller(std::shared_ptr<core::PadList> pads, std::shared_ptr<core::CaptureSlot> capture);

  std::shared_ptr<core::PadList> pads_;
  std::shared_ptr<core::CaptureSlot> capture_;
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
                std::shared_ptr<VirtualPadInbox> virtual_pads = nullptr);

 private:
  std::jthread thread_;
};

}  // namespace lumo::controls
