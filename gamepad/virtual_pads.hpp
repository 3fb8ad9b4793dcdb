#pragma once
// Controllers made by the gamepad library itself, so tests can press buttons and move sticks
// without hardware. Only tests and the launcher's --virtual-gamepads flag create them.
#include <array>
#include <cstdint>
#include <condition_variable>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace lumo::gamepad {

// A virtual controller's inputs, in the order of its mapping: the button table's names, the three
// the table leaves out, and the sticks and triggers.
inline constexpr std::array<std::string_view, 20> kVirtualButtons = {
    "South", "East", "West", "North", "LeftShoulder", "RightShoulder", "Back", "Start", "Guide", "LeftStick",
    "RightStick", "DpadUp", "DpadDown", "DpadLeft", "DpadRight", "Touchpad", "Misc1", "Paddle1", "Paddle2", "Paddle3"};
inline constexpr std::array<std::string_view, 6> kVirtualAxes = {"LX", "LY", "RX", "RY", "LeftTrigger", "RightTrigger"};

// The controllers themselves. Every call must come from the thread that started the library
// (the poller's, in the launcher).
class VirtualPads {
 public:
  VirtualPads();
  ~VirtualPads();
  VirtualPads(const VirtualPads&) = delete;
  VirtualPads& operator=(const VirtualPads&) = delete;

  // Plugs in a controller whose mapping, and so whose listed name, is `name`; gives its handle.
  std::expected<int, std::string> attach(std::string_view name);
  std::expected<void, std::string> detach(int handle);
  // The library's identifier of the controller, as the pad list shows it.
  std::uint32_t instance_id(int handle) const;
  std::expected<void, std::string> set_button(int handle, std::string_view button, bool pressed);
  // -1.0 to 1.0 (0.0 to 1.0 for a trigger); a positive LY or RY pushes the stick up, as the pad list reports it.
  std::expected<void, std::string> set_axis(int handle, std::string_view axis, double value);

 private:
  struct Pad;
  std::expected<Pad*, std::string> find(int handle);
  std::map<int, std::unique_ptr<Pad>> pads_;
  int next_handle_ = 0;
};

// Requests from other threads, run by the poller thread before its next poll; the caller is
// answered once that poll has published what the request changed.
class VirtualPadInbox {
 public:
  using Request = std::function<std::expected<nlohmann::ordered_json, std::string>(VirtualPads&)>;

  // Waits for the poller; fails when it does not answer in time (the library did not start).
  std::expected<nlohmann::ordered_json, std::string> run(Request request);

  // Poller side: runs what is waiting, then `poll`, then answers.
  void serve(VirtualPads& pads, const std::function<void()>& poll);

 private:
  struct Pending {
    Request request;
    std::expected<nlohmann::ordered_json, std::string> answer = nlohmann::ordered_json(nullptr);
    bool done = false;
  };
  std::mutex mutex_;
  std::condition_variable answered_;
  std::deque<std::shared_ptr<Pending>> waiting_;
};

}  // namespace lumo::gamepad
