#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/activity.hpp"
#include "platform/guarded.hpp"
#include "core/log_buffer.hpp"
#include "core/settings.hpp"
#include "core/settings_store.hpp"
#include "platform/dialogs.hpp"
#include "platform/subprocess.hpp"

namespace lumo::core {

// One connected controller as last polled.
struct ControllerEntry {
  std::uint32_t id = 0;
  std::uint32_t slot = 0;
  std::string name;
  bool mapped = true;
  std::string power;
  std::vector<std::string> buttons;
  std::vector<std::pair<std::string, float>> axes;
};

using PadList = platform::Guarded<std::vector<ControllerEntry>>;

// The binding capture in progress, if any.
struct Capture {
  std::optional<std::string> captured;
};
using CaptureSlot = platform::Guarded<std::optional<Capture>>;

// The running game process, if any; cleared by the exit watcher, not by queries.
class GameSlot {
 public:
  void store(std::shared_ptr<platform::Child> process) { process_.with([&](auto& p) { p = std::move(process); }); }
  void clear() { store(nullptr); }
  std::shared_ptr<platform::Child> get() { return process_.copy(); }
  bool holds_process() { return get() != nullptr; }
  // True only while the held process has not ended; asks its owner, which keeps the exit status.
  bool running();
  // Empties the slot if it still holds `process`: a later launch's process stays.
  void clear_if(const std::shared_ptr<platform::Child>& process);

 private:
  platform::Guarded<std::shared_ptr<platform::Child>> process_;
};

// One build from its admission to its end, as cancel_build reaches it: a mark its download looks at
// as it goes, and its builder process once started, for a cancel to end.
class BuildRun {
 public:
  // Marks the build cancelled and ends its builder with everything it started, if one runs.
  void cancel();
  bool cancelled() { return marks_.with([](auto& m) { return m.cancelled; }); }
  // Keeps the started builder for a cancel; false when the build was cancelled before, and then
  // the caller ends the builder itself.
  bool hold(std::shared_ptr<platform::Child> builder);

 private:
  struct Marks {
    bool cancelled = false;
    std::shared_ptr<platform::Child> builder;
  };
  platform::Guarded<Marks> marks_;
};

// The build that runs now, if any.
class BuildSlot {
 public:
  // A fresh run for a build the building lease has just admitted.
  std::shared_ptr<BuildRun> begin();
  // Empties the slot if it still holds `run`.
  void end(const std::shared_ptr<BuildRun>& run);
  // Cancels the running build; with none running nothing happens.
  void cancel();

 private:
  platform::Guarded<std::shared_ptr<BuildRun>> run_;
};

using EventSink = std::function<void(std::string_view name, const ordered_json& payload)>;

// The one shared record of what the launcher is doing. Each member has its own lock; no code
// holds two of them at once.
struct LauncherState {
  std::shared_ptr<GameSlot> game = std::make_shared<GameSlot>();
  std::shared_ptr<LogBuffer> logs = std::make_shared<LogBuffer>();
  std::shared_ptr<PadList> pads = std::make_shared<PadList>();
  std::shared_ptr<CaptureSlot> capture = std::make_shared<CaptureSlot>();
  // Preparing, building and exporting: refusals read it, long jobs hold a lease of it.
  std::shared_ptr<ActivityGate> activities = ActivityGate::create();
  std::shared_ptr<BuildSlot> build = std::make_shared<BuildSlot>();
  // Changed only through its update.
  SettingsStore settings;

  EventSink emit;
  // Native dialogs; set once before the bridge opens.
  std::shared_ptr<platform::DialogProvider> dialogs = std::make_shared<platform::NoDialogs>();
};

void append_log_line(LauncherState& state, std::string line);

// Sends one event to the page; delivery failures are ignored.
template <class Event>
void emit_event(LauncherState& state, const Event& event) {
  if (!state.emit) return;
  try {
    state.emit(Event::kName, event.payload());
  } catch (const std::exception&) {
  }
}

}  // namespace lumo::core
