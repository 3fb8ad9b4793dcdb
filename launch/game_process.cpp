/*
 * Starts the game, relays its output and reports its end. Each launch gets two detached reader
 * threads, one per stream, and one detached watcher that polls for the exit. They share the log,
 * the game slot and the event sink through a Relay. The end can be noticed by the watcher or by
 * report_ended_game; claim_end_report decides which of them sends the event, and both then clear
 * the slot only if it still holds that process.
 */
#include "launch/game_process.hpp"

#include <chrono>
#include <memory>
#include <thread>

#include "builder/rules.hpp"
#include "builder/runtime.hpp"
#include "core/data_folder.hpp"
#include "core/events.hpp"
#include "core/line_batcher.hpp"
#include "platform/folders.hpp"

namespace lumo::launch {

namespace {

// How often the exit watcher looks at the game slot.
constexpr std::chrono::milliseconds kExitPoll{400};

// What the reader and watcher threads need of the launcher state; they outlive the command that
// started them, so they share ownership instead of pointing into the state.
struct Relay {
  std::shared_ptr<core::LogBuffer> logs;
  std::shared_ptr<core::GameSlot> game;
  core::EventSink emit;

  // Does nothing without a sink. Exceptions stop here because this runs on detached threads, where
  // one that escaped would end the whole launcher.
  template <class Event>
  void send(const Event& event) const {
    if (!emit) return;
    try {
      emit(Event::kName, event.payload());
    } catch (const std::exception&) {
    }
  }
};

// Only the pointer `stream` is captured, so it must outlive the detached thread; the callers pass
// string literals.
void relay_stream(Relay relay, int fd, const char* stream) {
  std::thread([relay = std::move(relay), fd, stream] {
    core::LineBatcher<core::events::GameLine> emitter(
        [&relay](std::vector<core::events::GameLine> batch) { relay.send(core::events::GameLog{std::move(batch)}); });
    std::vector<core::events::GameLine> batch;
    platform::read_line_batches(fd, [&](std::vector<std::string>& lines) {
      // Has to come before the loop below, which moves the text out of the lines.
      relay.logs->append_all(lines);
      batch.clear();
      for (auto& line : lines) {
        // Sent at once, not through the batcher, so a save is announced without waiting for its
        // log line's batch.
        if (line.starts_with("[SaveState] saved")) relay.send(core::events::StateSaved{});
        batch.push_back({std::move(line), stream});
      }
      emitter.push_all(batch);
    });
    emitter.finish();
  }).detach();
}

// Belongs to one launch: reports that launch's own code, unless a relaunch that found the game ended
// reported it first, and leaves a later launch's process in the slot.
void watch_exit(Relay relay, std::shared_ptr<platform::Child> process) {
  std::thread([relay = std::move(relay), process = std::move(process)] {
    for (;;) {
      std::this_thread::sleep_for(kExitPoll);
      if (auto code = process->try_wait()) {
        if (process->claim_end_report()) relay.send(core::events::GameExit{*code});
        relay.game->clear_if(process);
        return;
      }
    }
  }).detach();
}

}  // namespace

std::expected<std::filesystem::path, std::string> resolve_game_executable(const core::Settings& settings) {
  if (!settings.runtime_override) {
    return std::unexpected(
        std::string("This launcher build has no embedded runtime. Set a custom runtime in Settings under Files."));
  }
  const std::filesystem::path exe = platform::path_from_utf8(*settings.runtime_override);
  // Only builds in the launcher's own folder are checked for being current; a runtime elsewhere is
  // taken as it is. This runs before the existence test, so an outdated build that is also gone
  // asks for a rebuild.
  if (builder::path_inside(exe, core::data_folder() / "builds") && !builder::runtime_ready(settings)) {
    return std::unexpected(std::string("Rebuild the native game to apply the latest renderer and overlay updates."));
  }
  std::error_code ec;
  (void)std::filesystem::status(exe, ec);
  // A path whose status cannot be read is reported like a missing one.
  if (ec || !std::filesystem::exists(exe, ec)) {
    return std::unexpected("Custom runtime not found: " + platform::display_text(exe));
  }
  return exe;
}

std::expected<void, std::string> start_game(core::LauncherState& state, const platform::SpawnOptions& command) {
  // Cleared before the spawn, so no early line of the new game is lost; a failed start therefore
  // leaves the log empty.
  state.logs->clear();
  platform::SpawnOptions options = command;
  options.pipe_output = true;
  auto child = platform::spawn(options);
  if (!child) return std::unexpected("Could not start the game: " + child.error());
  const Relay relay{state.logs, state.game, state.emit};
  // Each stream has its own thread, so a full pipe on one cannot block the game while the other is
  // being read.
  relay_stream(relay, (*child)->take_stdout(), "out");
  relay_stream(relay, (*child)->take_stderr(), "err");
  // Stored before the watcher starts. The other way round, the watcher could clear the slot first
  // and the ended process would then be stored for good.
  state.game->store(*child);
  watch_exit(relay, *child);
  return {};
}

void report_ended_game(core::LauncherState& state) {
  auto process = state.game->get();
  if (!process) return;
  if (auto code = process->try_wait()) {
    if (process->claim_end_report()) core::emit_event(state, core::events::GameExit{*code});
    state.game->clear_if(process);
  }
}

// Leaves the slot and the exit event to the watcher, which looks every 400 ms.
bool stop_game(core::LauncherState& state) {
  auto process = state.game->get();
  if (!process) return false;
  return process->stop();
}

}  // namespace lumo::launch
