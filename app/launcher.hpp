#pragma once
#include <functional>
#include <memory>
#include <thread>

#include "gamepad/gamepad.hpp"
#include "core/dispatch.hpp"
#include "platform/bridge_server.hpp"
#include "platform/event_channel.hpp"

namespace lumo::app {

// The assembled backend: launcher state, command dispatch and the bridge the page talks to.
class Launcher {
 public:
  // Runs the setup step: loads the settings, looks for a developer runtime, creates the state.
  // The pad list and capture slot exist before everything else (the gamepad service needs them
  // first); a launcher made without them creates its own. `builder_lookup`, when given, runs once
  // on its own thread and its result is discarded.
  explicit Launcher(core::CommandTable table, std::shared_ptr<core::PadList> pads = {},
                    std::shared_ptr<core::CaptureSlot> capture = {}, std::function<void()> builder_lookup = {});
  ~Launcher();

  // Opens the bridge on a free loopback port; no command can arrive before this. With `present`, a
  // second launcher may hand over to this one (see BridgeServer::accept_handovers and
  // handover_secret).
  std::expected<void, std::string> start_bridge(std::function<bool()> present = {});
  const std::string& handover_secret() const { return handover_secret_; }
  // The native dialogs behind pick dialogs and the page's alert and confirm, as the state's provider.
  void bridge_dialogs(std::shared_ptr<platform::DialogProvider> dialogs);
  void stop();
  // Sends the gamepad service's navigation presses to the page as "gamepad-nav", except while
  // the game runs. Holds only shared members, so it may outlive the launcher.
  gamepad::NavSink gamepad_nav_sink() const;

  core::LauncherState& state() { return *state_; }
  core::Dispatcher& dispatcher() { return *dispatcher_; }
  platform::BridgeServer& bridge() { return *bridge_; }
  platform::EventChannel& events() { return *events_; }

 private:
  std::shared_ptr<core::PadList> pads_;
  std::shared_ptr<core::CaptureSlot> capture_;
  std::shared_ptr<platform::EventChannel> events_;
  std::unique_ptr<core::LauncherState> state_;
  std::unique_ptr<core::Dispatcher> dispatcher_;
  std::unique_ptr<platform::BridgeServer> bridge_;
  std::thread builder_lookup_;
  std::string handover_secret_;
};

// The bridge's answer for a finished call.
platform::BridgeReply to_bridge_reply(const core::CallResult& result);

}  // namespace lumo::app
