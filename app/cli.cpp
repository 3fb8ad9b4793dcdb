#include "app/cli.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/commands.hpp"
#include "app/instance.hpp"
#include "app/launcher.hpp"
#include "app/progress_bar.hpp"
#include "core/data_folder.hpp"
#include "core/events.hpp"
#include "core/product.hpp"
#include "game/game_folder.hpp"
#include "platform/file_io.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/json.hpp"
#include "platform/stop_request.hpp"
#include "platform/text.hpp"

namespace lumo::app {

namespace {

using core::ordered_json;

// After the game's end, its last lines may still be on their way from the output readers; the
// relay waits until they have been quiet this long (and no longer than the cap).
constexpr auto kGameOutputQuiet = std::chrono::milliseconds(500);
// Counted from the moment the exit event was seen, so a stream that keeps talking cannot hold the
// process.
constexpr auto kGameOutputCap = std::chrono::seconds(5);
// Lines the builder prints to report progress instead of output.
constexpr std::string_view kBuilderProgress = "@progress|";

struct Usage {
  std::string message;
};
// A subcommand's failure: its message, said once on stderr after the subcommand's name.
struct Failure {
  std::string message;
  int code = kExitFailure;
};

// Arguments after the subcommand's name.
using Args = std::vector<std::string>;

// One row of the table behind lookup, help and summary. run gets the words after the name and
// returns the exit code, or throws Usage or Failure.
struct Subcommand {
  const char* name;
  const char* synopsis;  // after "lumo-launcher "
  const char* summary;
  const char* help;      // options and details, after the synopsis and summary
  int (*run)(const Args&);
};

// Named without creating it: asking for help changes nothing.
std::string data_folder_text() { return platform::display_text(core::data_folder_location()); }

// Without a usable data folder the commands that write would fail on the first file with a bare
// system text; this says which folder and why, before anything starts.
std::optional<std::string> data_folder_problem() {
  const auto folder = core::data_folder();
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  // A folder that already exists sets no error, so this is reached only when the path cannot be
  // made, for example with a plain file in the way.
  if (ec) return "Cannot create the data folder " + platform::display_text(folder) + ": " + platform::error_text(ec);
  // Existence is not enough: a folder on a read-only mount passes the step above, so writing is
  // checked on its own.
  if (auto writable = platform::check_writable(folder); !writable) {
    return "Cannot write to the data folder " + platform::display_text(folder) + ": " + writable.error();
  }
  return std::nullopt;
}

// Subcommands that write call this once their arguments are read, so a usage error still comes first.
// They hold the folder until they exit, so neither a window nor another job writes beside them.
void claim_data_folder_for_writing() {
  if (auto problem = data_folder_problem()) throw Failure{*problem};
  auto claim = claim_data_folder();
  if (!claim) throw Failure{claim.error()};
  if (*claim == Claim::taken_elsewhere) throw Failure{kAlreadyRunning};
}

// Ends the process after a stop that holds a job's thread for good: that thread never returns, so
// nothing may wait for it.
[[noreturn]] void exit_stopped(const char* notice) {
  std::fflush(stdout);
  std::fprintf(stderr, "lumo-launcher: %s\n", notice);
  std::fflush(nullptr);
  std::_Exit(kExitStopped);
}

// Ctrl+C for a job that writes through one command: its thread is held for good at the job's next
// progress event, so it writes nothing more while the stop removes what it wrote.
class StopAtProgress {
 public:
  // In the job's progress handler, first; from the stop on, it does not return.
  void checkpoint() {
    std::unique_lock lock(mutex_);
    if (!asked_ || returned_) return;
    held_ = true;
    changed_.notify_all();
    changed_.wait(lock, [] { return false; });
  }
  // On the stop's thread: true once the job is held; false when its command returned first, so its
  // own outcome stands.
  bool hold() {
    std::unique_lock lock(mutex_);
    asked_ = true;
    changed_.wait(lock, [&] { return held_ || returned_; });
    return held_;
  }
  // Once the command has returned; a stop waiting in hold() then lets go.
  void returned() {
    std::lock_guard lock(mutex_);
    returned_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool asked_ = false;     // guarded by mutex_
  bool held_ = false;      // guarded by mutex_
  bool returned_ = false;  // guarded by mutex_
};

// Resolves a path against the current directory, which matters because the image path is saved in
// the settings and read by later runs that may start elsewhere. Normalising is purely textual:
// from /home/a, ../b/x.iso becomes /home/b/x.iso without a look at the disk. If the absolute path
// cannot be formed, the text is returned as given.
std::string absolute_text(const std::string& path) {
  std::error_code ec;
  auto p = std::filesystem::absolute(path, ec);
  return ec ? path : p.lexically_normal().string();
}

// A launcher without its bridge or window: the same setup step and command table, with events
// handed to `on_event` on whichever thread sends them, one at a time.
class Session {
 public:
  using EventHandler = std::function<void(std::string_view name, const ordered_json& payload)>;

  // The sink is installed here, before a command can be called through this Session, so no event
  // of such a command is missed. It captures this, so the Session must stay in place while
  // anything may still send. An empty handler drops the events.
  explicit Session(EventHandler on_event) : launcher_(build_command_table()), on_event_(std::move(on_event)) {
    launcher_.state().emit = [this](std::string_view name, const ordered_json& payload) {
      // Not recursive: a handler that sent an event on its own thread or called quietly would
      // block on itself.
      std::lock_guard lock(mutex_);
      if (on_event_) on_event_(name, payload);
    };
  }

  // The command's result; its message on failure.
  std::expected<ordered_json, std::string> call(const std::string& command, const ordered_json& args = ordered_json::object()) {
    auto result = launcher_.dispatcher().call(command, args);
    if (!result) return std::unexpected(result.error().message);
    // A result can also be something other than JSON, such as the bytes of a logo; it comes back
    // as null here, so call suits commands that answer with JSON.
    if (const auto* json = std::get_if<ordered_json>(&*result)) return *json;
    return ordered_json(nullptr);
  }

  // For what is not done by a command call here: reading the current settings and replacing the
  // dialogs.
  Launcher& launcher() { return launcher_; }
  // Runs `fn` while no event is being handled, for output that must not cut through a bar.
  template <class F>
  void quietly(F&& fn) {
    // The same mutex the event sink takes, so a late event waits until fn returns. For the same
    // reason fn must not send events.
    std::lock_guard lock(mutex_);
    fn();
  }

 private:
  Launcher launcher_;
  std::mutex mutex_;
  EventHandler on_event_;
};

// Reads a count without throwing: a missing member, a string, a fraction or a negative number
// gives 0. So does a positive number stored as signed, because only the unsigned kind is accepted.
std::uint64_t u64(const ordered_json& j, const char* key) {
  const auto it = j.find(key);
  return it != j.end() && it->is_number_unsigned() ? it->get<std::uint64_t>() : 0;
}
// The same for strings: a missing member or another type gives an empty string, which callers can
// test to put in a default, as inspect does for the title.
std::string text(const ordered_json& j, const char* key) {
  const auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// --- inspect ---------------------------------------------------------------------------------

int run_inspect(const Args& args) {
  bool json = false;
  std::optional<std::string> image;
  for (const auto& a : args) {
    if (a == "--json") {
      json = true;
    } else if (a.starts_with("-")) {
      throw Usage{"unknown option '" + a + "'"};
    } else if (image) {
      throw Usage{"only one IMAGE can be inspected at a time"};
    } else {
      image = a;
    }
  }
  if (!image) throw Usage{"IMAGE is missing"};
  Session session(nullptr);
  auto info = session.call("inspect_iso", {{"path", absolute_text(*image)}});
  if (!info) throw Failure{info.error()};
  const bool supported = (*info)["supported"].get<bool>();
  if (json) {
    std::printf("%s\n", platform::json_text(*info, 2).c_str());
  } else {
    const std::string title = text(*info, "title");
    const std::string format = text(*info, "format");
    std::printf("Path:      %s\n", text(*info, "path").c_str());
    std::printf("Title:     %s\n", title.empty() ? "Unknown title" : title.c_str());
    std::printf("Disc ID:   %s\n", text(*info, "game_id").c_str());
    std::printf("Format:    %s\n", format.empty() ? "ISO" : format.c_str());
    std::printf("Size:      %s (%llu bytes)\n", size_text(u64(*info, "size")).c_str(),
                static_cast<unsigned long long>(u64(*info, "size")));
    std::printf("Wii disc:  %s\n", (*info)["is_wii"].get<bool>() ? "yes" : "no");
    std::printf("Supported: %s\n", supported ? "yes" : "no");
    if (supported) std::printf("%s\n", text(*info, "message").c_str());
  }
  // An image of another game is a failure for scripts, after its details were shown.
  if (!supported) throw Failure{text(*info, "message")};
  return kExitOk;
}

// --- prepare and verify: byte progress -------------------------------------------------------

// Shows one progress event on the bar: the preparation's and the check's carry the same members.
Session::EventHandler byte_progress(ProgressBar& bar, const char* event) {
  // The bar is captured by reference, so callers declare it before the Session: locals are
  // destroyed in reverse order, and the handler must not outlive the bar. Events of other names
  // are ignored.
  return [&bar, event](std::string_view name, const ordered_json& payload) {
    if (name == event) bar.update(u64(payload, "done"), u64(payload, "total"), text(payload, "file"));
  };
}

int run_prepare(const Args& args) {
  std::optional<std::string> image;
  for (const auto& a : args) {
    if (a.starts_with("-")) throw Usage{"unknown option '" + a + "'"};
    if (image) throw Usage{"only one IMAGE can be prepared at a time"};
    image = a;
  }
  if (!image) throw Usage{"IMAGE is missing"};
  const std::string iso = absolute_text(*image);
  claim_data_folder_for_writing();
  platform::StopRequests stops;  // before any thread starts
  ProgressBar bar(stdout, platform::is_terminal(stdout));
  StopAtProgress stop;
  Session session([&stop, show = byte_progress(bar, core::events::PrepareProgress::kName)](std::string_view name,
                                                                                          const ordered_json& payload) {
    if (name == core::events::PrepareProgress::kName) stop.checkpoint();
    show(name, payload);
  });
  // Ctrl+C: the copy is held and its staging folder removed. The game folder from before stays as
  // it was, since only a finished copy replaces it. (A file Windows keeps open there goes with the
  // rest of the staging folder at the next start.)
  const auto staging = game::game_folder().staging().root();
  stops.watch([&] {
    if (!stop.hold()) return;
    bar.finish();
    std::error_code ignored;
    std::filesystem::remove_all(staging, ignored);
    exit_stopped("the preparation was stopped");
  });
  auto prepared = session.call("prepare_game", {{"iso", iso}});
  stop.returned();
  stops.end_watch();
  session.quietly([&] { bar.finish(); });
  if (!prepared) throw Failure{prepared.error()};
  // As the page does once a disc is chosen: the image is remembered, so verify knows it.
  ordered_json settings = core::settings_to_json(session.launcher().state().settings.copy());
  settings["iso_path"] = iso;
  const std::string folder = platform::display_text(game::game_folder().root());
  if (auto saved = session.call("save_settings", {{"settings", settings}}); !saved) {
    // The game is ready all the same; only verify's memory of the image is missing.
    throw Failure{"The game files are prepared in " + folder + ", but the disc image could not be saved in the settings (" +
                  saved.error() + "), so verify does not know it yet."};
  }
  std::printf("The game files are prepared in %s.\n", folder.c_str());
  return kExitOk;
}

int run_verify(const Args& args) {
  if (!args.empty()) throw Usage{args[0].starts_with("-") ? "unknown option '" + args[0] + "'" : "verify takes no arguments"};
  ProgressBar bar(stdout, platform::is_terminal(stdout));
  Session session(byte_progress(bar, core::events::VerifyProgress::kName));
  auto report = session.call("verify_game_files");
  session.quietly([&] { bar.finish(); });
  if (!report) throw Failure{report.error()};
  const auto& findings = (*report)["findings"];
  for (const auto& f : findings) std::printf("%s: %s\n", text(f, "path").c_str(), text(f, "problem").c_str());
  if (!findings.empty()) throw Failure{text(*report, "message")};
  std::printf("%s\n", text(*report, "message").c_str());
  return kExitOk;
}

// --- build -----------------------------------------------------------------------------------

int run_build(const Args& args) {
  if (!args.empty()) throw Usage{args[0].starts_with("-") ? "unknown option '" + args[0] + "'" : "build takes no arguments"};
  claim_data_folder_for_writing();
  platform::StopRequests stops;  // before any thread starts
  ProgressBar bar(stdout, platform::is_terminal(stdout), "");
  Session session([&bar](std::string_view name, const ordered_json& payload) {
    if (name == core::events::BuilderDownloadProgress::kName) {
      // The pack's phases on the same bar: a share of the bytes or files, and what happens now.
      const std::uint64_t done = u64(payload, "done");
      const std::uint64_t total = u64(payload, "total");
      std::string detail = text(payload, "detail");
      if (text(payload, "phase") == "download") detail += ", " + size_text(done) + " of " + size_text(total);
      bar.update_percent(total == 0 ? 0.0 : 100.0 * static_cast<double>(done) / static_cast<double>(total), detail);
      return;
    }
    if (name != core::events::RuntimeBuildLog::kName || !payload.is_array()) return;
    for (const auto& entry : payload) {
      const std::string line = text(entry, "line");
      if (line.starts_with(kBuilderProgress)) {
        // "@progress|<percent>|<description>", the description ending at a further "|".
        const std::string rest = line.substr(kBuilderProgress.size());
        const auto bar_at = rest.find('|');
        const std::string percent = rest.substr(0, bar_at);
        std::string description = bar_at == std::string::npos ? "" : rest.substr(bar_at + 1);
        description = description.substr(0, description.find('|'));
        char* end = nullptr;
        double value = std::strtod(percent.c_str(), &end);
        if (end == percent.c_str()) value = 0;
        bar.update_percent(value, description);
      } else {
        bar.clear();
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
      }
    }
  });
  // Ctrl+C cancels the build. Before the build has begun a cancel finds nothing to stop, so it is
  // repeated until build_runtime returns.
  std::atomic<bool> returned{false};
  std::atomic<bool> stop_asked{false};
  stops.watch([&] {
    stop_asked = true;
    while (!returned) {
      (void)session.call("cancel_build");
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  auto built = session.call("build_runtime");
  returned = true;
  stops.end_watch();
  session.quietly([&] { bar.finish(); });
  if (!built) throw Failure{built.error(), stop_asked ? kExitStopped : kExitFailure};
  return kExitOk;
}

// --- play ------------------------------------------------------------------------------------

// How the game ended, from its code in the "game-exit" event; empty for a clean exit.
std::string game_end_text(int code) {
  if (code == 0) return {};
#ifdef _WIN32
  // Error statuses of the system (severity "error", no customer bit): how a crashed process ends.
  const auto status = static_cast<std::uint32_t>(code);
  if ((status & 0xF0000000u) == 0xC0000000u) {
    static constexpr std::pair<std::uint32_t, const char*> kNamed[] = {
        {0xC0000005u, "an access violation"},   {0xC0000409u, "a stack buffer overrun"},
        {0xC00000FDu, "a stack overflow"},      {0xC000001Du, "an illegal instruction"},
    };
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(status));
    for (const auto& [value, name] : kNamed) {
      if (value == status) return std::string("the game crashed (") + name + ", " + hex + ")";
    }
    return std::string("the game crashed (") + hex + ")";
  }
#else
  if (code < 0) return "the game's end could not be read";
  // 128 + N, as shells report a death by signal N; Linux numbers its signals up to 64.
  constexpr int kHighestSignal = 64;
  if (code > 128 && code <= 128 + kHighestSignal) {
    static constexpr std::pair<int, const char*> kNamed[] = {
        {SIGSEGV, "SIGSEGV"}, {SIGABRT, "SIGABRT"}, {SIGBUS, "SIGBUS"},   {SIGFPE, "SIGFPE"},
        {SIGILL, "SIGILL"},   {SIGKILL, "SIGKILL"}, {SIGTERM, "SIGTERM"},
    };
    const int signal = code - 128;
    for (const auto& [value, name] : kNamed) {
      if (value == signal) return "the game crashed (signal " + std::to_string(signal) + ", " + name + ")";
    }
    return "the game crashed (signal " + std::to_string(signal) + ")";
  }
#endif
  return "the game exited with code " + std::to_string(code);
}

int run_play(const Args& args) {
  ordered_json request = ordered_json::object();
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--state" || a == "--episode") {
      if (i + 1 >= args.size()) throw Usage{a + " needs an ID"};
      request[a == "--state" ? "stateId" : "episode"] = args[++i];
    } else if (a == "--skip-menus") {
      request["skipMenus"] = true;
    } else if (a.starts_with("-")) {
      throw Usage{"unknown option '" + a + "'"};
    } else {
      throw Usage{"unexpected argument '" + a + "'"};
    }
  }
  if (request.contains("stateId") && request.contains("episode")) throw Usage{"--state and --episode cannot be combined"};
  if (request.contains("skipMenus") && !request.contains("episode")) throw Usage{"--skip-menus needs --episode"};

  claim_data_folder_for_writing();
  platform::StopRequests stops;  // before any thread starts
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<int> exit_code;
  auto last_output = std::chrono::steady_clock::now();
  Session session([&](std::string_view name, const ordered_json& payload) {
    if (name == core::events::GameLog::kName && payload.is_array()) {
      for (const auto& entry : payload) {
        std::FILE* to = text(entry, "stream") == "err" ? stderr : stdout;
        std::fprintf(to, "%s\n", text(entry, "line").c_str());
        std::fflush(to);
      }
      std::lock_guard lock(mutex);
      last_output = std::chrono::steady_clock::now();
      changed.notify_all();
    } else if (name == core::events::GameExit::kName) {
      std::lock_guard lock(mutex);
      exit_code = payload.is_number_integer() ? payload.get<int>() : -1;
      changed.notify_all();
    }
  });
  std::atomic<bool> stop_asked{false};
  // Whether a stop ended the game, rather than the game ending by itself meanwhile.
  std::atomic<bool> stopped{false};
  const auto stop_game = [&] {
    auto answer = session.call("stop_game");
    if (answer && *answer == true) stopped = true;
  };
  stops.watch([&] {
    stop_asked = true;
    stop_game();
  });
  auto launched = session.call("launch_game", request);
  if (!launched) {
    stops.end_watch();
    throw Failure{launched.error()};
  }
  // Ctrl+C during the launch itself: the game was not in the slot yet.
  if (stop_asked) stop_game();

  std::unique_lock lock(mutex);
  changed.wait(lock, [&] { return exit_code.has_value(); });
  const auto ended = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - ended < kGameOutputCap) {
    const auto quiet_until = last_output + kGameOutputQuiet;
    if (std::chrono::steady_clock::now() >= quiet_until) break;
    changed.wait_until(lock, quiet_until);
  }
  const int code = *exit_code;
  lock.unlock();
  std::fflush(stdout);
  const std::string end = stopped ? "the game was stopped" : game_end_text(code);
  if (!end.empty()) std::fprintf(stderr, "lumo-launcher: %s\n", end.c_str());
  // The output readers are detached and may still hold the event sink; the process ends here
  // rather than tearing down what they use.
  std::fflush(nullptr);
  if (stopped) std::_Exit(kExitStopped);
  // A status the shell cannot carry (a query that failed, a Windows crash code) still reads as a failure.
  std::_Exit(code >= 0 && code <= 255 ? code : kExitFailure);
}

// --- soundtrack ------------------------------------------------------------------------------

// The export's folder choice, answered with the folder named on the command line.
class GivenFolder final : public platform::DialogProvider {
 public:
  explicit GivenFolder(std::filesystem::path folder) : folder_(std::move(folder)) {}
  std::expected<std::optional<std::filesystem::path>, std::string> open_file(const std::vector<platform::FileFilter>&) override {
    // No file chosen, which is how callers such as pick_iso read an empty answer.
    return std::optional<std::filesystem::path>();
  }
  std::expected<std::optional<std::filesystem::path>, std::string> pick_folder() override {
    return std::optional<std::filesystem::path>(folder_);
  }
  // Nobody is there to answer: messages are dropped and questions get a no.
  std::expected<void, std::string> message(const std::string&) override { return {}; }
  std::expected<bool, std::string> confirm(const std::string&) override { return false; }

 private:
  std::filesystem::path folder_;
};

// Rounds to whole seconds before splitting, so the minute carries: 59.6 becomes 60 and prints
// 1:00, and 125.4 becomes 125 and prints 2:05. Hours are not split off, so 3600 prints 60:00.
// Expects a length that is not negative.
std::string duration_text(double seconds) {
  const auto s = static_cast<long long>(seconds + 0.5);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%lld:%02lld", s / 60, s % 60);
  return buf;
}

int run_soundtrack(const Args& args) {
  if (args.empty()) throw Usage{"say list or export"};
  if (args[0] == "list") {
    if (args.size() > 1) throw Usage{"soundtrack list takes no arguments"};
    Session session(nullptr);
    auto tracks = session.call("list_soundtrack");
    if (!tracks) throw Failure{tracks.error()};
    for (const auto& t : *tracks) {
      std::printf("%4llu  %-8s  %5s  %s\n", static_cast<unsigned long long>(u64(t, "id")), text(t, "category").c_str(),
                  duration_text(t["seconds"].get<double>()).c_str(), text(t, "name").c_str());
    }
    return kExitOk;
  }
  if (args[0] != "export") throw Usage{"unknown soundtrack action '" + args[0] + "' (say list or export)"};
  if (args.size() < 2) throw Usage{"FOLDER is missing"};
  ordered_json ids = ordered_json::array();
  for (std::size_t i = 2; i < args.size(); ++i) {
    const std::string& a = args[i];
    char* end = nullptr;
    errno = 0;
    const unsigned long long id = std::strtoull(a.c_str(), &end, 10);
    if (a.empty() || a[0] == '-' || *end != '\0' || errno != 0 || id > 0xFFFFFFFFull) {
      throw Usage{"'" + a + "' is not a track ID (see soundtrack list)"};
    }
    ids.push_back(id);
  }
  const std::filesystem::path folder = absolute_text(args[1]);
  claim_data_folder_for_writing();
  platform::StopRequests stops;  // before any thread starts
  ProgressBar bar(stdout, platform::is_terminal(stdout), "");
  StopAtProgress stop;
  Session session([&](std::string_view name, const ordered_json& payload) {
    if (name != core::events::ExportProgress::kName) return;
    stop.checkpoint();
    bar.update(u64(payload, "done"), u64(payload, "total"), text(payload, "file"));
  });
  session.launcher().bridge_dialogs(std::make_shared<GivenFolder>(folder));
  if (ids.empty()) {
    auto tracks = session.call("list_soundtrack");
    if (!tracks) throw Failure{tracks.error()};
    for (const auto& t : *tracks) ids.push_back(u64(t, "id"));
  }
  // Ctrl+C: the export is held where its next track would begin, so the track being written is
  // whole and no temporary file of it is left; the tracks written stay.
  stops.watch([&] {
    if (!stop.hold()) return;
    bar.finish();
    exit_stopped("the export was stopped");
  });
  auto written = session.call("export_tracks", {{"ids", ids}});
  stop.returned();
  stops.end_watch();
  session.quietly([&] { bar.finish(); });
  if (!written) throw Failure{written.error()};
  const auto n = written->is_number_unsigned() ? written->get<std::uint64_t>() : 0;
  std::printf("Exported %llu %s to %s.\n", static_cast<unsigned long long>(n), n == 1 ? "track" : "tracks",
              platform::display_text(folder / "Glass Harbor Soundtrack").c_str());
  return kExitOk;
}

// --- states ----------------------------------------------------------------------------------

// "2026-01-31 18:05": the player's own time, as the page shows it.
std::string local_time_text(std::uint64_t ms) {
  const auto seconds = static_cast<std::time_t>(ms / 1000);
  const std::tm* local = ms == 0 ? nullptr : std::localtime(&seconds);
  char buf[32];
  if (local == nullptr || std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", local) == 0) return "unknown date";
  return buf;
}

int run_states(const Args& args) {
  if (!args.empty()) throw Usage{args[0].starts_with("-") ? "unknown option '" + args[0] + "'" : "states takes no arguments"};
  Session session(nullptr);
  auto states = session.call("list_states");
  if (!states) throw Failure{states.error()};
  std::size_t id_width = 0;
  for (const auto& s : *states) id_width = std::max(id_width, text(s, "id").size());
  for (const auto& s : *states) {
    const auto compatible = s.find("compatible");
    const bool loads = compatible != s.end() && compatible->is_boolean() && compatible->get<bool>();
    char head[160];
    std::snprintf(head, sizeof head, "%-*s  %-16s  %-12s", static_cast<int>(id_width), text(s, "id").c_str(),
                  local_time_text(u64(s, "saved_ms")).c_str(), loads ? "compatible" : "incompatible");
    // The note is the game's text: one line, without control characters.
    std::string line = std::string(head) + "  " + platform::printable_text(text(s, "note"));
    line.erase(line.find_last_not_of(' ') + 1);
    std::printf("%s\n", line.c_str());
  }
  return kExitOk;
}

// --- help ------------------------------------------------------------------------------------

const Subcommand* find_subcommand(std::string_view name);
void print_help(const Subcommand& s);

int run_help(const Args& args, void (*print_general_help)()) {
  if (args.empty()) {
    print_general_help();
    return kExitOk;
  }
  if (args[0].starts_with("-")) throw Usage{"unknown option '" + args[0] + "'"};
  if (args.size() > 1) throw Usage{"help takes one COMMAND"};
  const Subcommand* of = find_subcommand(args[0]);
  if (of == nullptr) return unknown_command(args[0]);
  print_help(*of);
  return kExitOk;
}

// --- the table -------------------------------------------------------------------------------

const Subcommand kSubcommands[] = {
    {"inspect", "inspect IMAGE [--json]", "show what a disc image holds and whether this launcher supports it",
     "  --json    print the inspection result as a JSON object\n"
     "Exits with 1 when the image cannot be read or is not the supported release.\n",
     run_inspect},
    {"prepare", "prepare IMAGE", "check the disc image and extract the game files into the data folder",
     "Shows progress while it copies, then remembers IMAGE in the settings, as the window does.\n"
     "Ctrl+C stops the copy, removes it and exits with 130; game files prepared before stay as they were.\n",
     run_prepare},
    {"build", "build", "have the builder compile the native game from the prepared files",
     "Prints the builder's output; its progress lines are shown as a bar. Ctrl+C cancels the build and\n"
     "exits with 130.\n",
     run_build},
    {"play", "play [--state ID | --episode ID [--skip-menus]]", "start the game and relay its output until it exits",
     "  --state ID      start from a save state\n"
     "  --episode ID    start a new game in an area (L0 to L9)\n"
     "  --skip-menus    with --episode: start playing at once, without the title menus\n"
     "Says how the game ended when it did not exit cleanly, and exits with the game's exit code (128 + N\n"
     "when signal N ended it). Ctrl+C stops the game and exits with 130.\n",
     run_play},
    {"states", "states", "list the save states, newest first, for play --state ID",
     "Prints one line per state: its ID, when it was saved, whether this game can load it (compatible or\n"
     "incompatible) and its note. Changes nothing.\n",
     run_states},
    {"verify", "verify", "check the prepared game files against the disc image they were prepared from",
     "Compares every file's size and bytes with the image in the settings (iso_path) and looks for files\n"
     "that should not be there; prints each difference and exits with 1 when there is any. Changes nothing.\n",
     run_verify},
    {"soundtrack", "soundtrack list | export FOLDER [IDS...]", "list the game's music, or export tracks as WAV files",
     "  list                   print each track's ID, category, length and name\n"
     "  export FOLDER [IDS...]  write the tracks with these IDs (all when none are given) under FOLDER\n"
     "Ctrl+C stops an export before its next track and exits with 130.\n",
     run_soundtrack},
    // run_subcommand answers it, with the launcher's own help for `help` alone.
    {"help", "help [COMMAND]", "show the launcher's help, or a command's",
     "  COMMAND    show what lumo-launcher COMMAND --help shows\n", nullptr},
};

// Exact, case-sensitive match. Returns null for an unknown word; otherwise the pointer stays valid
// for the whole run, as the table is static.
const Subcommand* find_subcommand(std::string_view name) {
  for (const auto& s : kSubcommands) {
    if (name == s.name) return &s;
  }
  return nullptr;
}

// Summaries start in lower case and have no full stop, so the same text fits after "To" here and
// stands alone in the summary list.
void print_help(const Subcommand& s) {
  std::printf("Usage: lumo-launcher %s\n\nTo %s.\n\n%s\nData folder: %s\n", s.synopsis, s.summary, s.help,
              data_folder_text().c_str());
}

// Edits between two words, letters compared without case: insertions, deletions, changes and swaps
// of two neighbours (the slips a typist makes).
std::size_t edit_distance(std::string_view a, std::string_view b) {
  const auto same = [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  };
  // Three rows of the table: two back, the last one and the one being filled.
  std::vector<std::size_t> before(b.size() + 1), last(b.size() + 1), row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) last[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      row[j] = std::min({last[j] + 1, row[j - 1] + 1, last[j - 1] + (same(a[i - 1], b[j - 1]) ? 0 : 1)});
      if (i > 1 && j > 1 && same(a[i - 1], b[j - 2]) && same(a[i - 2], b[j - 1])) {
        row[j] = std::min(row[j], before[j - 2] + 1);
      }
    }
    std::swap(before, last);
    std::swap(last, row);
  }
  return last[b.size()];
}

// The first of `names` closest to `word`, when it is near enough to be what was meant.
std::optional<std::string_view> nearest_name(std::string_view word, std::span<const std::string_view> names) {
  // Two slips away at most; beyond that a suggestion is a guess.
  constexpr std::size_t kMaxSlips = 2;
  std::optional<std::string_view> best;
  std::size_t best_distance = kMaxSlips + 1;
  for (const auto name : names) {
    if (const auto d = edit_distance(word, name); d < best_distance) {
      best = name;
      best_distance = d;
    }
  }
  return best;
}

void report_unknown(const std::string& what, std::optional<std::string_view> meant) {
  if (meant) {
    std::fprintf(stderr, "lumo-launcher: %s Did you mean '%.*s'?\n", what.c_str(), static_cast<int>(meant->size()),
                 meant->data());
  } else {
    std::fprintf(stderr, "lumo-launcher: %s See 'lumo-launcher --help'.\n", what.c_str());
  }
}

}  // namespace

bool is_subcommand(std::string_view word) { return find_subcommand(word) != nullptr; }

int unknown_command(std::string_view word) {
  std::vector<std::string_view> names;
  for (const auto& s : kSubcommands) names.push_back(s.name);
  report_unknown("'" + std::string(word) + "' is not a command.", nearest_name(word, names));
  return kExitUsage;
}

int unknown_option(std::string_view option, std::span<const std::string_view> known) {
  const std::string_view name = option.substr(0, option.find('='));
  report_unknown("unknown option '" + std::string(option) + "'.", nearest_name(name, known));
  return kExitUsage;
}

void print_subcommand_summary(std::FILE* out) {
  // Synopses are padded to 48 columns; the longest, that of play, has 47. A longer one would push
  // its summary out of line, not be cut.
  for (const auto& s : kSubcommands) std::fprintf(out, "  %-48s %s\n", s.synopsis, s.summary);
}

int run_subcommand(int argc, char** argv, void (*print_general_help)()) {
  const Subcommand* sub = find_subcommand(argv[1]);
  Args args(argv + 2, argv + argc);
  for (const auto& a : args) {
    if (a == "--help" || a == "-h") {
      print_help(*sub);
      return kExitOk;
    }
  }
  try {
    return sub->run != nullptr ? sub->run(args) : run_help(args, print_general_help);
  } catch (const Failure& failure) {
    std::fflush(stdout);
    std::fprintf(stderr, "lumo-launcher %s: %s\n", sub->name, failure.message.c_str());
    return failure.code;
  } catch (const Usage& usage) {
    std::fprintf(stderr, "lumo-launcher %s: %s\nUsage: lumo-launcher %s (see lumo-launcher %s --help)\n", sub->name,
                 usage.message.c_str(), sub->synopsis, sub->name);
    return kExitUsage;
  }
}

}  // namespace lumo::app
