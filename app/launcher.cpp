#include "app/launcher.hpp"

#include "controls/prompt_mode.hpp"
#include "core/data_folder.hpp"
#include "core/developer_runtime.hpp"
#include "launch/render_wait.hpp"
#include "platform/folders.hpp"
#include "ui/embedded.hpp"

namespace lumo::app {

namespace {

std::map<std::string, platform::PageFile> page_files() {
  std::map<std::string, platform::PageFile> files;
  for (const auto& f : ui::embedded_files()) {
    files.emplace(std::string(f.path), platform::PageFile{std::string(f.content_type), f.data});
  }
  return files;
}

}  // namespace

platform::BridgeReply to_bridge_reply(const core::CallResult& result) {
  if (result) {
    if (const auto* bytes = std::get_if<core::Bytes>(&*result)) {
      return {200, "application/octet-stream", std::string(bytes->begin(), bytes->end())};
    }
    return {200, "application/json", std::get<core::ordered_json>(*result).dump()};
  }
  int status = 500;
  switch (result.error().kind) {
    case core::CallFailure::Kind::UnknownCommand: status = 404; break;
    case core::CallFailure::Kind::BadArguments: status = 400; break;
    case core::CallFailure::Kind::Handler: status = 500; break;
  }
  return {status, "application/json", core::ordered_json(result.error().message).dump()};
}

Launcher::Launcher(core::CommandTable table, std::shared_ptr<core::PadList> pads,
                   std::shared_ptr<core::CaptureSlot> capture, std::function<void()> builder_lookup)
    : pads_(pads ? std::move(pads) : std::make_shared<core::PadList>()),
      capture_(capture ? std::move(capture) : std::make_shared<core::CaptureSlot>()),
      events_(std::make_shared<platform::EventChannel>()) {
  core::Settings settings = core::load_settings(core::settings_file());
  bool have_runtime = false;
  if (settings.runtime_override) {
    std::error_code ec;
    have_runtime = std::filesystem::exists(*settings.runtime_override, ec);
  }
  if (!have_runtime) {
    std::optional<std::filesystem::path> repo;
    if (auto v = platform::env_var("LUMO_REPO")) repo = std::filesystem::path(*v);
    // Held in memory only; settings.json is not rewritten for a developer build.
    if (auto found = core::find_developer_runtime(repo, platform::executable_path())) {
      settings.runtime_override = platform::display_text(*found);
    }
  }

  state_ = std::make_unique<core::LauncherState>();
  state_->pads = pads_;
  state_->capture = capture_;
  state_->settings = std::move(settings);
  state_->emit = [events = events_](std::string_view name, const core::ordered_json& payload) {
    events->emit(std::string(name), payload.dump());
  };
  state_->live.render_wait = [](bool frame_pacing) {
    return launch::write_render_wait(core::profile_folder(), frame_pacing);
  };
  state_->live.prompt_mode = [](const core::Settings& s) {
    return controls::write_prompt_mode(core::profile_folder(), s);
  };
  dispatcher_ = std::make_unique<core::Dispatcher>(std::move(table), *state_);

  // Warms the builder lookup in the background so the first get_state does not pay for it.
  if (builder_lookup) builder_lookup_ = std::thread(std::move(builder_lookup));
}

Launcher::~Launcher() { stop(); }

std::expected<void, std::string> Launcher::start_bridge() {
  bridge_ = std::make_unique<platform::BridgeServer>(
      [this](std::string command, std::string body, std::function<void(platform::BridgeReply)> reply) {
        // Interim: the blocking call runs on a worker of its own so that it never holds the
        // bridge's I/O thread; the dispatcher's own asynchronous call replaces this.
        bridge_calls_->submit([this, command = std::move(command), body = std::move(body), reply = std::move(reply)] {
          reply(to_bridge_reply(dispatcher_->call(command, body)));
        });
      },
      page_files(), events_);
  return bridge_->start();
}

void Launcher::bridge_dialogs(std::shared_ptr<platform::DialogProvider> dialogs) {
  state_->dialogs = std::move(dialogs);
}

void Launcher::stop() {
  if (bridge_) bridge_->stop();
  // Calls still running use the dispatcher, which goes away with this launcher.
  bridge_calls_.reset();
  if (builder_lookup_.joinable()) builder_lookup_.join();
}

}  // namespace lumo::app
