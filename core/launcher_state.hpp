#pragma once
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/log_buffer.hpp"
#include "core/settings.hpp"
#include "platform/dialogs.hpp"
#include "platform/process.hpp"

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

struct PadList {
  std::mutex mutex;
  std::vector<ControllerEntry> pads;
};

// The binding capture in progress, if any.
struct CaptureSlot {
  struct Capture {
    std::optional<std::string> captured;
  };
  std::mutex mutex;
  std::optional<Capture> capture;
};

// The running game process, if any; cleared by the exit watcher, not by queries.
class GameSlot {
 public:
  void store(std::shared_ptr<platform::RunningProcess> process);
  void clear();
  std::shared_ptr<platform::RunningProcess> get() const;
  bool holds_process() const { return get() != nullptr; }
  // True only while the held process has not ended.
  bool running() const;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<platform::RunningProcess> process_;
};

using EventSink = std::function<void(std::string_view name, const ordered_json& payload)>;

// Files the game follows while it runs, refreshed by every settings save.
struct LiveFileWriters {
  std::function<std::expected<std::filesystem::path, std::string>(bool frame_pacing)> render_wait;
  std::function<std::expected<void, std::string>(const Settings&)> prompt_mode;
};

// The one shared record of what the launcher is doing. Each member has its own lock; no code
// holds two of them at once.
struct LauncherState {
  std::shared_ptr<GameSlot> game = std::make_shared<GameSlot>();
  std::shared_ptr<LogBuffer> logs = std::make_shared<LogBuffer>();
  std::shared_ptr<PadList> pads;
  std::shared_ptr<CaptureSlot> capture;
  std::shared_ptr<std::atomic<bool>> building = std::make_shared<std::atomic<bool>>(false);
  std::atomic<bool> preparing{false};

  std::mutex settings_mutex;
  Settings settings;  // guarded by settings_mutex

  EventSink emit;
  LiveFileWriters live;
  // Native dialogs; set once before the bridge opens.
  std::shared_ptr<platform::DialogProvider> dialogs = std::make_shared<platform::NoDialogs>();

  Settings copy_settings();
};

void append_log_line(LauncherState& state, std::string line);

// Sends one event to the page; delivery failures are ignored.
void emit_event(LauncherState& state, std::string_view name, const ordered_json& payload);

// The shared save path: writes the live files and settings.json, then takes the new record.
// Call with the settings lock held.
std::expected<void, std::string> store_settings(LauncherState& state, const Settings& next);

std::expected<void, std::string> save_settings(LauncherState& state, Settings submitted);
std::expected<void, std::string> set_frame_pacing(LauncherState& state, bool enabled);
std::expected<void, std::string> set_camera_glide(LauncherState& state, bool enabled, std::uint32_t milliseconds);
std::expected<void, std::string> set_start_direct(LauncherState& state, bool direct);

}  // namespace lumo::core
