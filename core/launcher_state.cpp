#include "core/launcher_state.hpp"

#include <algorithm>

#include "core/data_folder.hpp"
#include "platform/files.hpp"

namespace lumo::core {

void GameSlot::store(std::shared_ptr<platform::RunningProcess> process) {
  std::lock_guard lock(mutex_);
  process_ = std::move(process);
}

void GameSlot::clear() {
  std::lock_guard lock(mutex_);
  process_.reset();
}

std::shared_ptr<platform::RunningProcess> GameSlot::get() const {
  std::lock_guard lock(mutex_);
  return process_;
}

bool GameSlot::running() const {
  std::lock_guard lock(mutex_);
  return process_ && !process_->try_wait().has_value();
}

Settings LauncherState::copy_settings() {
  std::lock_guard lock(settings_mutex);
  return settings;
}

void append_log_line(LauncherState& state, std::string line) { state.logs->append(std::move(line)); }

void emit_event(LauncherState& state, std::string_view name, const ordered_json& payload) {
  if (state.emit) state.emit(name, payload);
}

std::expected<void, std::string> store_settings(LauncherState& state, const Settings& next) {
  auto text = serialize_settings(next);
  if (!text) return std::unexpected(text.error());
  if (state.live.render_wait) {
    if (auto r = state.live.render_wait(next.frame_pacing); !r) return std::unexpected(r.error());
  }
  if (auto w = platform::write_file_atomic(settings_file(), *text); !w) {
    // Put the live file back in step with the settings that stay in force.
    if (state.live.render_wait) (void)state.live.render_wait(state.settings.frame_pacing);
    return std::unexpected(w.error());
  }
  if (state.live.prompt_mode) {
    if (auto r = state.live.prompt_mode(next); !r) return std::unexpected(r.error());
  }
  state.settings = next;
  return {};
}

std::expected<void, std::string> save_settings(LauncherState& state, Settings submitted) {
  auto repaired = validate_settings(std::move(submitted));
  if (!repaired) return std::unexpected(repaired.error());
  std::lock_guard lock(state.settings_mutex);
  return store_settings(state, *repaired);
}

std::expected<void, std::string> set_frame_pacing(LauncherState& state, bool enabled) {
  std::lock_guard lock(state.settings_mutex);
  Settings next = state.settings;
  next.frame_pacing = enabled;
  return store_settings(state, next);
}

std::expected<void, std::string> set_camera_glide(LauncherState& state, bool enabled, std::uint32_t milliseconds) {
  std::lock_guard lock(state.settings_mutex);
  Settings next = state.settings;
  next.camera_glide = enabled;
  next.camera_glide_ms = std::min<std::uint32_t>(milliseconds, 500);
  return store_settings(state, next);
}

std::expected<void, std::string> set_start_direct(LauncherState& state, bool direct) {
  std::lock_guard lock(state.settings_mutex);
  state.settings.start_direct = direct;
  auto text = serialize_settings(state.settings);
  if (!text) return std::unexpected(text.error());
  return platform::write_file_atomic(settings_file(), *text);
}

}  // namespace lumo::core
