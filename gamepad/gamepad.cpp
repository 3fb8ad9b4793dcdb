#include "gamepad/gamepad.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include <SDL.h>

namespace lumo::gamepad {

namespace {

// A trigger is an axis from 0 to 32767; past half its travel it counts as a held button, so
// resting on it does not capture a binding but a deliberate pull does.
constexpr Sint16 kTriggerHeld = 16384;

// The poll period: a press shorter than one frame at 60 Hz is still seen.
constexpr auto kPollPeriod = std::chrono::milliseconds(16);

struct ButtonRow {
  SDL_GameControllerButton button;  // SDL_CONTROLLER_BUTTON_INVALID for a trigger
  SDL_GameControllerAxis trigger;
};

// In the order of kPadButtons.
constexpr std::array<ButtonRow, kPadButtons.size()> kButtonRows = {{
    {SDL_CONTROLLER_BUTTON_A, SDL_CONTROLLER_AXIS_INVALID},
    {SDL_CONTROLLER_BUTTON_B, SDL_CONTROLLER_AXIS_INVALID},
    {SDL_CONTROLLER_BUTTON_X, SDL_CONTROLLER_AXIS_INVALID},
    {SDL_CONTROLLER_BUTTON_Y, SDL_CONTROLLER_AXIS_INVALID},
    {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, SDL_CONTROLLER_AXIS_INVALID},
    {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, SDL_CONTROLLER_AXIS_INVALID},
    {SDL_CONTROLLER_BUTTON_INVALID, SDL_CONTROLLER_AXIS_TRIGGERLEFT},
    {SDL_CONTROLLER_BUTTON_INVALID, SDL_CONTROLLER_AXIS_TRIGGERRIGHT},
    {SDL_CONTROLLER_BUTTON_BACK, SDL_CONTROLLER_AXIS_INVALID},
    {SDL_CONTROLLER_BUTTON_START, SDL_CONTROLLER_AXIS_INVALID},
    {SDL_CONTROLLER_BUTTON_GUIDE, SDL_CONTROLLER_AXIS_INVALID},
    {SDL_CONTROLLER_BUTTON_LEFTSTICK, SDL_CONTROLLER_AXIS_INVALID},
    {SDL_CONTROLLER_BUTTON_RIGHTSTICK, SDL_CONTROLLER_AXIS_INVALID},
    {SDL_CONTROLLER_BUTTON_DPAD_UP, SDL_CONTROLLER_AXIS_INVALID},
    {SDL_CONTROLLER_BUTTON_DPAD_DOWN, SDL_CONTROLLER_AXIS_INVALID},
    {SDL_CONTROLLER_BUTTON_DPAD_LEFT, SDL_CONTROLLER_AXIS_INVALID},
    {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, SDL_CONTROLLER_AXIS_INVALID},
}};

// Button-table indices of the D-pad, which navigates by direction rather than by press.
constexpr std::size_t kFirstDpad = 13;
constexpr std::array<std::string_view, 4> kDpadDirections = {"up", "down", "left", "right"};
static_assert(kPadButtons[kFirstDpad] == "DpadUp" && kPadButtons[kFirstDpad + 3] == "DpadRight");

// The left stick counts as a direction once pushed past half its travel.
constexpr float kStickDirection = 0.5f;

struct AxisRow {
  SDL_GameControllerAxis axis;
  // The library counts Y downward; the page draws a positive Y upward.
  bool flip;
};
constexpr std::array<AxisRow, kPadAxes.size()> kAxisRows = {{
    {SDL_CONTROLLER_AXIS_LEFTX, false},
    {SDL_CONTROLLER_AXIS_LEFTY, true},
    {SDL_CONTROLLER_AXIS_RIGHTX, false},
    {SDL_CONTROLLER_AXIS_RIGHTY, true},
}};

bool held(SDL_GameController* pad, const ButtonRow& row) {
  if (row.button != SDL_CONTROLLER_BUTTON_INVALID) return SDL_GameControllerGetButton(pad, row.button) != 0;
  return SDL_GameControllerGetAxis(pad, row.trigger) >= kTriggerHeld;
}

float axis_value(SDL_GameController* pad, const AxisRow& row) {
  const int raw = SDL_GameControllerGetAxis(pad, row.axis);
  float v = raw < 0 ? static_cast<float>(raw) / 32768.0f : static_cast<float>(raw) / 32767.0f;
  if (row.flip && v != 0.0f) v = -v;
  return std::clamp(v, -1.0f, 1.0f);
}

// The double that prints as the float's own shortest text (0.1, not 0.10000000149011612).
double shortest(float v) {
  char text[32];
  auto end = std::to_chars(text, text + sizeof text, v).ptr;
  double d = 0;
  std::from_chars(text, end, d);
  return d;
}

}  // namespace

std::string power_text(int sdl_power_level) {
  // The library gives bands, not percentages: each band reports its upper bound.
  switch (sdl_power_level) {
    case SDL_JOYSTICK_POWER_EMPTY: return "Discharging(5)";
    case SDL_JOYSTICK_POWER_LOW: return "Discharging(20)";
    case SDL_JOYSTICK_POWER_MEDIUM: return "Discharging(70)";
    case SDL_JOYSTICK_POWER_FULL: return "Discharging(100)";
    case SDL_JOYSTICK_POWER_WIRED: return "Wired";
    default: return "Unknown";
  }
}

nlohmann::ordered_json to_json(const core::ControllerEntry& e) {
  auto axes = nlohmann::ordered_json::array();
  for (const auto& [name, value] : e.axes) axes.push_back(nlohmann::ordered_json::array({name, shortest(value)}));
  return nlohmann::ordered_json{{"id", e.id},     {"slot", e.slot},       {"name", e.name}, {"mapped", e.mapped},
                                {"power", e.power}, {"buttons", e.buttons}, {"axes", std::move(axes)}};
}

nlohmann::ordered_json to_json(const std::vector<core::ControllerEntry>& entries) {
  auto list = nlohmann::ordered_json::array();
  for (const auto& e : entries) list.push_back(to_json(e));
  return list;
}

std::string_view NavRepeat::step(std::string_view held, Clock::time_point now, bool quiet) {
  if (held != held_) {
    held_ = held;
    muted_ = quiet;
    next_ = now + kFirstRepeat;
    return held.empty() || quiet ? std::string_view() : held;
  }
  if (held.empty() || muted_) return {};
  if (quiet) {
    muted_ = true;
    return {};
  }
  if (now < next_) return {};
  next_ += kRepeat;
  // A late poll does not send a burst to catch up.
  if (next_ <= now) next_ = now + kRepeat;
  return held;
}

std::vector<core::ControllerEntry> list_gamepads(core::PadList& pads) { return pads.copy(); }

// The capture slot holds nothing while idle, an empty capture while waiting, and the name once
// the poller has seen a press (waiting has then ended).
void begin_capture(core::CaptureSlot& slot) {
  slot.with([](auto& c) { c = core::Capture{}; });
}

std::optional<std::string> poll_capture(core::CaptureSlot& slot) {
  return slot.with([](auto& c) -> std::optional<std::string> {
    if (!c || !c->captured) return std::nullopt;
    auto name = std::move(c->captured);
    c.reset();
    return name;
  });
}

void cancel_capture(core::CaptureSlot& slot) {
  slot.with([](auto& c) { c.reset(); });
}

// The controllers opened so far, by the library's identifier.
struct GamepadPoller::Open {
  std::map<SDL_JoystickID, SDL_GameController*> pads;
  // Devices that would not open are not retried every 16 ms; a replugged device has a new identifier.
  std::set<SDL_JoystickID> failed;
};

GamepadPoller::GamepadPoller(std::shared_ptr<core::PadList> pads, std::shared_ptr<core::CaptureSlot> capture,
                             std::shared_ptr<NavOutlet> nav)
    : pads_(std::move(pads)), capture_(std::move(capture)), nav_(std::move(nav)), open_(std::make_unique<Open>()) {}

std::unique_ptr<GamepadPoller> GamepadPoller::open(std::shared_ptr<core::PadList> pads,
                                                   std::shared_ptr<core::CaptureSlot> capture,
                                                   std::shared_ptr<NavOutlet> nav) {
  // The launcher's window is not the library's, so it never has the library's focus.
  SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
  // Stop signals belong to the launcher, not to a quit event nobody reads.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) return nullptr;
  return std::unique_ptr<GamepadPoller>(new GamepadPoller(std::move(pads), std::move(capture), std::move(nav)));
}

GamepadPoller::~GamepadPoller() {
  for (auto& [id, pad] : open_->pads) SDL_GameControllerClose(pad);
  SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
  // Also frees what the library keeps beyond its subsystems (hints, error texts).
  SDL_Quit();
}

void GamepadPoller::poll(std::optional<NavRepeat::Clock::time_point> at) {
  // Pumping brings the controllers' state up to date; nobody reads the events themselves.
  SDL_PumpEvents();
  SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);

  std::vector<core::ControllerEntry> list;
  std::vector<std::size_t> held_now;  // in order of first discovery: controller order, then table order
  std::string_view direction;         // of the first controller that holds one; its D-pad before its stick
  std::map<SDL_JoystickID, SDL_GameController*> still_open;
  std::set<SDL_JoystickID> still_failed;
  const int count = SDL_NumJoysticks();
  for (int i = 0; i < count; ++i) {
    if (!SDL_IsGameController(i)) continue;
    const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(i);
    if (id < 0) continue;
    SDL_GameController* pad = nullptr;
    if (auto it = open_->pads.find(id); it != open_->pads.end()) {
      pad = it->second;
      open_->pads.erase(it);
    } else if (!open_->failed.contains(id)) {
      pad = SDL_GameControllerOpen(i);
    }
    if (pad == nullptr) {
      still_failed.insert(id);
      continue;
    }
    still_open.emplace(id, pad);

    core::ControllerEntry entry;
    entry.id = static_cast<std::uint32_t>(id);
    entry.slot = static_cast<std::uint32_t>(list.size());
    const char* name = SDL_GameControllerName(pad);
    entry.name = name != nullptr ? name : "";
    entry.mapped = true;
    entry.power = power_text(SDL_JoystickCurrentPowerLevel(SDL_GameControllerGetJoystick(pad)));
    for (std::size_t b = 0; b < kButtonRows.size(); ++b) {
      if (!held(pad, kButtonRows[b])) continue;
      entry.buttons.emplace_back(kPadButtons[b]);
      if (std::ranges::find(held_now, b) == held_now.end()) held_now.push_back(b);
    }
    for (std::size_t a = 0; a < kAxisRows.size(); ++a) {
      entry.axes.emplace_back(std::string(kPadAxes[a]), axis_value(pad, kAxisRows[a]));
    }
    if (direction.empty()) {
      for (std::size_t d = 0; d < kDpadDirections.size() && direction.empty(); ++d) {
        if (held(pad, kButtonRows[kFirstDpad + d])) direction = kDpadDirections[d];
      }
    }
    if (direction.empty()) {
      const float x = entry.axes[0].second;
      const float y = entry.axes[1].second;  // positive is up
      if (std::max(std::abs(x), std::abs(y)) >= kStickDirection) {
        if (std::abs(x) > std::abs(y)) direction = x > 0 ? "right" : "left";
        else direction = y > 0 ? "up" : "down";
      }
    }
    list.push_back(std::move(entry));
  }
  // Whatever is left was unplugged.
  for (auto& [id, pad] : open_->pads) SDL_GameControllerClose(pad);
  open_->pads = std::move(still_open);
  open_->failed = std::move(still_failed);

  bool quiet = false;
  capture_->with([&](auto& c) {
    quiet = c.has_value();
    if (!c || c->captured) return;
    for (std::size_t b : held_now) {
      if (std::ranges::find(previous_held_, b) == previous_held_.end()) {
        c->captured = std::string(kPadButtons[b]);
        return;
      }
    }
  });
  pads_->with([&](auto& p) { p = std::move(list); });

  // Page navigation: new presses of buttons other than the D-pad, and the held direction.
  std::vector<core::events::GamepadNav> nav;
  if (!quiet) {
    for (std::size_t b : held_now) {
      if (b >= kFirstDpad && b < kFirstDpad + kDpadDirections.size()) continue;
      if (std::ranges::find(previous_held_, b) == previous_held_.end()) nav.push_back({std::string(kPadButtons[b]), {}});
    }
  }
  // Idle polls neither read the clock nor step the repeat.
  if (!direction.empty() || repeat_.holding()) {
    if (auto d = repeat_.step(direction, at ? *at : NavRepeat::Clock::now(), quiet); !d.empty()) {
      nav.push_back({{}, std::string(d)});
    }
  }
  previous_held_ = std::move(held_now);
  if (nav.empty() || !nav_) return;
  // Sent outside the outlet's lock: the sink takes the game slot's.
  const NavSink sink = nav_->copy();
  if (!sink) return;
  for (const auto& event : nav) sink(event);
}

GamepadThread::GamepadThread(std::shared_ptr<core::PadList> pads, std::shared_ptr<core::CaptureSlot> capture,
                             std::shared_ptr<VirtualPadInbox> virtual_pads, std::shared_ptr<NavOutlet> nav)
    : thread_([pads = std::move(pads), capture = std::move(capture), inbox = std::move(virtual_pads),
               nav = std::move(nav)](std::stop_token stop) {
        auto poller = GamepadPoller::open(pads, capture, nav);
        if (!poller) return;
        // Made after the library started and gone before it stops.
        std::optional<VirtualPads> made;
        if (inbox) made.emplace();
        std::mutex m;
        std::condition_variable_any wake;
        std::unique_lock lock(m);
        while (!stop.stop_requested()) {
          if (inbox) {
            inbox->serve(*made, [&] { poller->poll(); });
          } else {
            poller->poll();
          }
          wake.wait_for(lock, stop, kPollPeriod, [] { return false; });
        }
      }) {}

}  // namespace lumo::gamepad
