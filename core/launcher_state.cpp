/*
 * Lets threads share the running game and the current build. A build's cancel and the arrival of
 * its builder meet under one lock, so whichever comes second sees the first: cancel kills a
 * builder already held, and hold refuses one once cancelled. Slots are emptied only for the
 * matching pointer, which protects a newer run.
 */
#include "core/launcher_state.hpp"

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
  // The kill happens outside the lock, so hold and cancelled never wait for it.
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

}  // namespace lumo::core
