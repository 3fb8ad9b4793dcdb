/*
 * Builds the launcher's shared state and connects it to the page. Construction settles the
 * settings and the runtime first, then creates the state and the dispatcher that works on it. From
 * then on a page call enters through the bridge, runs on the dispatcher and returns as an HTTP
 * status and body, while events go the other way through a channel that the state and the bridge
 * share. Dialogs are supplied after construction and belong in place before calls arrive. Stopping
 * ends the bridge first and then waits for the background builder lookup.
 */
#include "app/launcher.hpp"

#include "launch/prompt_pack.hpp"
#include "core/data_folder.hpp"
#include "core/developer_runtime.hpp"
#include "game/game_folder.hpp"
#include "launch/prompt_mode.hpp"
#include "launch/render_wait.hpp"
#include "platform/json.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "ui/embedded.hpp"

namespace lumo::app {

namespace {

// Keyed by path for the bridge server. `emplace` keeps the first entry should a path occur twice.
std::map<std::string, platform::PageFile> page_files() {
  std::map<std::string, platform::PageFile> files;
  for (const auto& f : ui::embedded_files()) {
    files.emplace(std::string(f.path), platform::PageFile{std::string(f.content_type), f.data});
  }
  return files;
}

// The files a running game follows, in the profile folder, for the settings store.
class ProfileLiveFiles : public core::LiveFiles {
 public:
  // The writer returns the file's path, which a launch needs; the settings store asks just whether
  // the write worked, so the path is dropped here.
  std::expected<void, std::string> render_wait(bool frame_pacing) override {
    if (auto written = launch::write_render_wait(core::profile_folder(), frame_pacing); !written) {
      return std::unexpected(written.error());
    }
    return {};
  }
  std::expected<void, std::string> prompt_mode(const core::Settings& s) override {
    return launch::write_prompt_mode(core::profile_folder(), s);
  }
  bool game_ready() override { return game::game_ready(); }
  std::expected<void, std::string> prompt_pack(const controls::Controls& player1) override {
    return launch::build_prompt_pack(game::game_folder(), core::profile_folder(), player1);
  }
};

}  // namespace

// Turns a command's result into an HTTP reply: bytes go out raw, anything else as JSON. An error
// is a JSON string too, so the message Not found is sent with its quotes, and the page can parse
// each error body the same way.
platform::BridgeReply to_bridge_reply(const core::CallResult& result) {
  if (result) {
    if (const auto* bytes = std::get_if<core::Bytes>(&*result)) {
      return {200, "application/octet-stream", std::string(bytes->begin(), bytes->end())};
    }
    return {200, "application/json", platform::json_text(std::get<core::ordered_json>(*result))};
  }
  // The starting value also covers a kind that matches no case.
  int status = 500;
  switch (result.error().kind) {
    case core::CallFailure::Kind::UnknownCommand: status = 404; break;
    case core::CallFailure::Kind::BadArguments: status = 400; break;
    case core::CallFailure::Kind::Handler: status = 500; break;
  }
  return {status, "application/json", platform::json_text(core::ordered_json(result.error().message))};
}

// A null `pads` or `capture` gets a fresh object of its own, so the commands that dereference them
// always have one. Passing them in lets the caller keep a share of the same list and slot.
Launcher::Launcher(core::CommandTable table, std::shared_ptr<core::PadList> pads,
                   std::shared_ptr<core::CaptureSlot> capture, std::function<void()> builder_lookup)
    : pads_(pads ? std::move(pads) : std::make_shared<core::PadList>()),
      capture_(capture ? std::move(capture) : std::make_shared<core::CaptureSlot>()),
      events_(std::make_shared<platform::EventChannel>()) {
  // Temporary files of writers that crashed or were killed.
  const auto profile = core::profile_folder();
  const auto game = game::game_folder();
  for (const auto& folder : {core::data_folder(), game::games_folder(), profile.root(), profile.input_maps(), game.root(),
                             game.title_art()}) {
    platform::remove_stale_temp_files(folder);
  }

  auto loaded = core::read_settings_file(core::settings_file());
  core::Settings settings = std::move(loaded.settings);
  std::string settings_note;
  if (!loaded.problem.empty()) {
    // The user's file stays recoverable: the next save would replace it.
    auto kept = core::keep_unreadable_settings(core::settings_file(), std::chrono::system_clock::now());
    settings_note = "Your settings file could not be read (" + loaded.problem + "), so the launcher started with default settings" +
                    (kept ? "; your file was kept as " + *kept + "." : " and could not keep a copy of it: " + kept.error());
  }
  // A saved runtime counts only while its file exists, and a failed check counts as missing. If no
  // developer build is found either, the saved path stays in the settings as it was.
  bool have_runtime = false;
  if (settings.runtime_override) {
    std::error_code ec;
    have_runtime = std::filesystem::exists(platform::path_from_utf8(*settings.runtime_override), ec);
  }
  if (!have_runtime) {
    std::optional<std::filesystem::path> repo;
    if (auto v = platform::env_var("LUMO_REPO")) repo = platform::path_from_utf8(*v);
    // Held in memory only; settings.json is not rewritten for a developer build.
    if (auto found = core::find_developer_runtime(repo, platform::executable_path())) {
      settings.runtime_override = platform::display_text(*found);
    }
  }

  state_ = std::make_unique<core::LauncherState>();
  state_->pads = pads_;
  state_->capture = capture_;
  state_->settings.load(std::move(settings));
  // The note waited in a local until now because the log belongs to the state, which did not exist
  // when the file was read.
  if (!settings_note.empty()) core::append_log_line(*state_, settings_note);
  // Captures the channel by shared pointer and not `this`, so a copy of `emit` handed out
  // elsewhere keeps the channel alive.
  state_->emit = [events = events_](std::string_view name, const core::ordered_json& payload) {
    events->emit(std::string(name), platform::json_text(payload));
  };
  state_->settings.use_live_files(std::make_shared<ProfileLiveFiles>());
  // Works on `*state_`, so the state has to be created first; being on the heap, it keeps its
  // address.
  dispatcher_ = std::make_unique<core::Dispatcher>(std::move(table), *state_);

  // Warms the builder lookup in the background so the first get_state does not pay for it.
  if (builder_lookup) builder_lookup_ = std::thread(std::move(builder_lookup));
}

Launcher::~Launcher() { stop(); }

// The handler captures `this`, so the launcher must outlive the bridge's calls. Handovers are
// accepted only when `present` is given, and are set up before the start so that the secret exists
// by the time the bridge listens.
std::expected<void, std::string> Launcher::start_bridge(std::function<bool()> present) {
  bridge_ = std::make_unique<platform::BridgeServer>(
      [this](std::string command, std::string body, std::function<void(platform::BridgeReply)> reply) {
        // The call runs on the dispatcher's own threads; the bridge's I/O thread never waits for it.
        dispatcher_->call_async(command, std::move(body),
                                [reply = std::move(reply)](core::CallResult r) { reply(to_bridge_reply(r)); });
      },
      page_files(), events_);
  if (present) handover_secret_ = bridge_->accept_handovers(std::move(present));
  return bridge_->start();
}

void Launcher::bridge_dialogs(std::shared_ptr<platform::DialogProvider> dialogs) {
  // Needed before the first dialog command or `pick_iso` runs, as those go straight through this
  // pointer.
  state_->dialogs = std::move(dialogs);
}

// The sink holds its own copies of the game pointer and of `emit`, so it does not reach back into
// the launcher when it is called.
gamepad::NavSink Launcher::gamepad_nav_sink() const {
  return [game = state_->game, emit = state_->emit](const core::events::GamepadNav& nav) {
    // The game has the controller while it runs.
    if (!emit || game->running()) return;
    // A failed send costs this one navigation event; the exception does not reach the code that
    // calls the sink.
    try {
      emit(core::events::GamepadNav::kName, nav.payload());
    } catch (const std::exception&) {
    }
  };
}

// Also called by the destructor. The join cannot be left out, since destroying a thread that is
// still joinable ends the program; after an earlier stop it is no longer joinable and is skipped.
void Launcher::stop() {
  if (bridge_) bridge_->stop();
  if (builder_lookup_.joinable()) builder_lookup_.join();
}

}  // namespace lumo::app
