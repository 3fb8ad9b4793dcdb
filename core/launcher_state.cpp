#include "core/launcher_state.hpp"

#include <algorithm>

#include "core/data_folder.hpp"
#include "platform/files.hpp"

namespace lumo::core {

bool GameSlot::running() {
  auto process = get();
  return process && !process->try_wait().has_value();
}

void GameSlot::clear_if(const std::shared_ptr<platform::Child>& process) {
  process_.with([&](auto& p) {
    if (p == process) p.reset();
  });
}

void BuildRun::cancel() {
  auto builder = marks_.with([](auto& m) {
    m.cancelled = true;
    return m.builder;
  });
  if (builder) builder->kill_group();
}

bool BuildRun::hold(std::shared_ptr<platform::Child> builder) {
  return marks_.with([&](auto& m) {
    if (m.cancelled) return false;
    m.builder = std::move(builder);
    return true;
  });
}

std::shared_ptr<BuildRun> BuildSlot::begin() {
  auto run = std::make_shared<BuildRun>();
  run_.with([&](auto& r) { r = run; });
  return run;
}

void BuildSlot::end(const std::shared_ptr<BuildRun>& run) {
  run_.with([&](auto& r) {
    if (r == run) r.reset();
  });
}

void BuildSlot::cancel() {
  if (auto run = run_.copy()) run->cancel();
}

void append_log_line(LauncherState& state, std::string line) { state.logs->append(std::move(line)); }

std::expected<void, std::string> store_settings(LauncherState& state, Settings& current, const Settings& next) {
  auto text = serialize_settings(next);
  if (!text) return std::unexpected(text.error());
  if (state.live.render_wait) {
    if (auto r = state.live.render_wait(next.frame_pacing); !r) return std::unexpected(r.error());
  }
  if (auto w = platform::write_file_atomic(settings_file(), *text); !w) {
    // Put the live file back in step with the settings that stay in force.
    if (state.live.render_wait) (void)state.live.render_wait(current.frame_pacing);
    return std::unexpected(w.error());
  }
  if (state.live.prompt_mode) {
    if (auto r = state.live.prompt_mode(next); !r) return std::unexpected(r.error());
  }
  current = next;
  return {};
}

std::expected<void, std::string> save_settings(LauncherState& state, Settings submitted) {
  auto repaired = validate_settings(std::move(submitted));
  if (!repaired) return std::unexpected(repaired.error());
  auto current = state.settings.lock();
  return store_settings(state, *current, *repaired);
}

std::expected<void, std::string> set_frame_pacing(LauncherState& state, bool enabled) {
  auto current = state.settings.lock();
  Settings next = *current;
  next.frame_pacing = enabled;
  return store_settings(state, *current, next);
}

std::expected<void, std::string> set_camera_glide(LauncherState& state, bool enabled, std::uint32_t milliseconds) {
  auto current = state.settings.lock();
  Settings next = *current;
  next.camera_glide = enabled;
  next.camera_glide_ms = std::min<std::uint32_t>(milliseconds, 500);
  return store_settings(state, *current, next);
}

std::expected<void, std::string> set_start_direct(LauncherState& state, bool direct) {
  auto current = state.settings.lock();
  current->start_direct = direct;
  auto text = serialize_settings(*current);
  if (!text) return std::unexpected(text.error());
  return platform::write_file_atomic(settings_file(), *text);
}

}  // namespace lumo::core
