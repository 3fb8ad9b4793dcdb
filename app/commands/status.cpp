// The small status commands: the state view, the log, whether the game runs, opening folders.
#include "app/commands.hpp"
#include "app/state_view.hpp"
#include "core/data_folder.hpp"
#include "game/game_folder.hpp"
#include "platform/open_folder.hpp"

namespace lumo::app {

namespace {

// A name other than `game`, `states` or `profile` is no error: it opens the data folder.
std::expected<void, std::string> open_folder(const std::string& which) {
  std::filesystem::path folder;
  if (which == "game") {
    folder = game::game_folder().root();
  } else if (which == "states") {
    folder = core::profile_folder().save_states();
  } else if (which == "profile") {
    folder = core::profile_folder().root();
  } else {
    folder = core::data_folder();
  }
  // The folder may not exist yet, for example before the first save state, so it is created first.
  // A failure here is passed over without throwing, and the answer is whatever opening the folder
  // reports.
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  return platform::open_in_file_browser(folder);
}

}  // namespace

void add_status_commands(core::CommandTable& t) {
  using core::Runs;
  // Runs as blocking work, unlike the log snapshot, because the first state view may have to wait
  // for the builder lookup.
  t.command("get_state", Runs::Blocking).run([](core::CommandContext& ctx) { return state_view(ctx.state); });
  t.command("get_logs", Runs::CommandThread).run([](core::CommandContext& ctx) { return ctx.state.logs->snapshot(); });
  t.command("open_folder", Runs::CommandThread).arg<std::string>("which").run([](core::CommandContext&, auto which) {
    return open_folder(which);
  });
}

}  // namespace lumo::app
