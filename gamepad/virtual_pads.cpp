/*
 * Builds SDL virtual joysticks that SDL treats as game controllers and lets other threads drive
 * them. VirtualPads attaches a joystick, gives it a mapping, keeps it open under a handle and
 * turns input names into SDL button and axis numbers. A caller on another thread queues a request
 * in VirtualPadInbox and blocks; the polling thread runs it against the VirtualPads, polls, then
 * wakes the caller. The inbox mutex guards the queue and the done marks, not the SDL calls, which
 * stay on the serving thread.
 */
#include "gamepad/virtual_pads.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include <SDL.h>

namespace lumo::gamepad {

namespace {

// The mapping after the name: buttons b0.. in kVirtualButtons order, then axes a0.. in kVirtualAxes order.
constexpr const char* kMappingBody =
    "a:b0,b:b1,x:b2,y:b3,leftshoulder:b4,rightshoulder:b5,back:b6,start:b7,guide:b8,leftstick:b9,rightstick:b10,"
    "dpup:b11,dpdown:b12,dpleft:b13,dpright:b14,touchpad:b15,misc1:b16,paddle1:b17,paddle2:b18,paddle3:b19,"
    "leftx:a0,lefty:a1,rightx:a2,righty:a3,lefttrigger:+a4,righttrigger:+a5,";

// A request that the poller never answers means the library did not start; tests learn it quickly.
constexpr auto kAnswerTimeout = std::chrono::seconds(2);

// The mapping name ends at the first comma, so a name may not hold one.
constexpr std::size_t kMaxNameLength = 100;

// The position found doubles as SDL's button or axis number, because kMappingBody numbers its
// inputs in the same order: "West" gives 2, which the mapping ties to x. An unknown name gives -1.
// Reordering a name table without the mapping would move the wrong input.
template <std::size_t N>
int index_of(const std::array<std::string_view, N>& names, std::string_view name) {
  const auto it = std::ranges::find(names, name);
  return it == names.end() ? -1 : static_cast<int>(it - names.begin());
}

std::unexpected<std::string> sdl_failure(const char* what) { return std::unexpected(std::string(what) + SDL_GetError()); }

}  // namespace

// The open joystick takes the button and axis values; the id still names the device once the
// joystick is closed or device indices have shifted.
struct VirtualPads::Pad {
  SDL_Joystick* joystick = nullptr;
  SDL_JoystickID id = -1;
};

VirtualPads::VirtualPads() = default;

// Each detach erases the handle it was given, so the map shrinks every round and the loop ends.
VirtualPads::~VirtualPads() {
  while (!pads_.empty()) (void)detach(pads_.begin()->first);
}

std::expected<int, std::string> VirtualPads::attach(std::string_view name) {
  if (name.empty() || name.size() > kMaxNameLength || name.find(',') != std::string_view::npos) {
    return std::unexpected(std::string("A virtual controller needs a name of 1 to 100 characters without a comma."));
  }
  // Taken before any SDL call can fail, so a failed attach uses up its number and no later
  // controller shares it.
  const int handle = next_handle_++;
  SDL_VirtualJoystickDesc desc{};
  desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  // Not a controller until the mapping below makes it one.
  desc.type = SDL_JOYSTICK_TYPE_UNKNOWN;
  desc.naxes = kVirtualAxes.size();
  desc.nbuttons = kVirtualButtons.size();
  // Distinct product numbers give each controller its own identifier, so each keeps its own mapping name.
  desc.vendor_id = 0x4C55;
  desc.product_id = static_cast<Uint16>(handle + 1);
  const std::string device_name = "Lumo Virtual Device " + std::to_string(handle);
  // SDL gets a bare pointer, so device_name has to live until the attach call has returned.
  desc.name = device_name.c_str();
  const int index = SDL_JoystickAttachVirtualEx(&desc);
  if (index < 0) return sdl_failure("Could not attach a virtual controller: ");
  // A mapping names the device without the name checksum the library folds into its identifier.
  SDL_JoystickGUID device = SDL_JoystickGetDeviceGUID(index);
  device.data[2] = device.data[3] = 0;
  char guid[64];
  SDL_JoystickGetGUIDString(device, guid, sizeof guid);
  // The text is identifier, name, then inputs. SDL gives 1 for a new mapping and 0 for an updated
  // one, so only a negative result is a failure. From here on each failure detaches the device
  // again, or it would stay plugged in with no handle to reach it.
  if (SDL_GameControllerAddMapping((std::string(guid) + "," + std::string(name) + "," + kMappingBody).c_str()) < 0) {
    SDL_JoystickDetachVirtual(index);
    return sdl_failure("Could not map a virtual controller: ");
  }
  auto pad = std::make_unique<Pad>();
  pad->joystick = SDL_JoystickOpen(index);
  if (pad->joystick == nullptr) {
    SDL_JoystickDetachVirtual(index);
    return sdl_failure("Could not open a virtual controller: ");
  }
  pad->id = SDL_JoystickInstanceID(pad->joystick);
  pads_.emplace(handle, std::move(pad));
  return handle;
}

std::expected<VirtualPads::Pad*, std::string> VirtualPads::find(int handle) {
  const auto it = pads_.find(handle);
  if (it == pads_.end()) return std::unexpected("No virtual controller " + std::to_string(handle) + " is attached.");
  return it->second.get();
}

// An unknown handle gives UINT32_MAX rather than an error.
std::uint32_t VirtualPads::instance_id(int handle) const {
  const auto it = pads_.find(handle);
  return it == pads_.end() ? UINT32_MAX : static_cast<std::uint32_t>(it->second->id);
}

std::expected<void, std::string> VirtualPads::detach(int handle) {
  auto pad = find(handle);
  if (!pad) return std::unexpected(pad.error());
  SDL_JoystickClose((*pad)->joystick);
  // Detaching needs the current device index, so the device is searched for by its instance id.
  for (int i = 0; i < SDL_NumJoysticks(); ++i) {
    if (SDL_JoystickGetDeviceInstanceID(i) == (*pad)->id) SDL_JoystickDetachVirtual(i);
  }
  pads_.erase(handle);
  return {};
}

std::expected<void, std::string> VirtualPads::set_button(int handle, std::string_view button, bool pressed) {
  auto pad = find(handle);
  if (!pad) return std::unexpected(pad.error());
  const int index = index_of(kVirtualButtons, button);
  if (index < 0) return std::unexpected("A virtual controller has no button \"" + std::string(button) + "\".");
  if (SDL_JoystickSetVirtualButton((*pad)->joystick, index, pressed ? 1 : 0) != 0) {
    return sdl_failure("Could not press a virtual button: ");
  }
  return {};
}

std::expected<void, std::string> VirtualPads::set_axis(int handle, std::string_view axis, double value) {
  auto pad = find(handle);
  if (!pad) return std::unexpected(pad.error());
  const int index = index_of(kVirtualAxes, axis);
  if (index < 0) return std::unexpected("A virtual controller has no axis \"" + std::string(axis) + "\".");
  const bool trigger = index >= 4;
  // NaN makes both range comparisons false and would slip through, hence the separate finiteness
  // test.
  if (!std::isfinite(value) || value > 1.0 || value < (trigger ? 0.0 : -1.0)) {
    return std::unexpected(std::string("A virtual axis value lies between -1 and 1 (0 and 1 for a trigger)."));
  }
  // The library counts Y downward.
  if (axis == "LY" || axis == "RY") value = -value;
  // The signed 16-bit range is uneven, so each side has its own factor: LY 1.0 is flipped to -1.0
  // and becomes -32768, while LY -1.0 becomes 32767. A trigger at 0.5 gives 16383.5, rounded to
  // 16384.
  const double raw = value < 0 ? value * 32768.0 : value * 32767.0;
  if (SDL_JoystickSetVirtualAxis((*pad)->joystick, index, static_cast<Sint16>(std::lround(raw))) != 0) {
    return sdl_failure("Could not move a virtual axis: ");
  }
  return {};
}

std::expected<nlohmann::ordered_json, std::string> VirtualPadInbox::run(Request request) {
  auto pending = std::make_shared<Pending>();
  pending->request = std::move(request);
  std::unique_lock lock(mutex_);
  waiting_.push_back(pending);
  // Waiting releases the mutex, so serve can take the request. On a timeout it is removed if still
  // queued; one that serve has already taken still runs, and shared ownership keeps it alive after
  // this call returns.
  if (!answered_.wait_for(lock, kAnswerTimeout, [&] { return pending->done; })) {
    std::erase(waiting_, pending);
    return std::unexpected(std::string("The gamepad library is not running."));
  }
  return pending->answer;
}

void VirtualPadInbox::serve(VirtualPads& pads, const std::function<void()>& poll) {
  std::deque<std::shared_ptr<Pending>> taken;
  {
    std::lock_guard lock(mutex_);
    taken.swap(waiting_);
  }
  // Run without the mutex, so other threads can queue for the next round meanwhile. Writing the
  // answer unlocked works because its caller reads it only after seeing done under the mutex.
  for (auto& p : taken) p->answer = p->request(pads);
  poll();
  if (taken.empty()) return;
  std::lock_guard lock(mutex_);
  // All callers wait on one condition variable and each checks its own mark, so every one of them
  // has to be woken.
  for (auto& p : taken) p->done = true;
  answered_.notify_all();
}

}  // namespace lumo::gamepad
