/*
 * Builds the table through which commands are called by name. Each entry ties a name to its
 * argument names, the place it runs and a handler, which passes the work on to the core, disc and
 * state code, directly or through the helpers ahead of the table. Answers share one form, Outcome:
 * JSON, bytes or an error text, with null where there is only success to report. Longer work goes
 * through ctx.blocking.run, and the handler builds its answer from what that returns.
 */
#include "app/commands.hpp"

#include "app/state_view.hpp"
#include "core/data_folder.hpp"
#include "disc/game_folder.hpp"
#include "disc/inspect.hpp"
#include "disc/prepare.hpp"
#include "formats/logo.hpp"
#include "platform/files.hpp"
#include "platform/open_folder.hpp"

namespace lumo::app {

using core::CommandContext;
using core::Outcome;
using core::ordered_json;
using core::Runs;

namespace {

// For operations without a result: success becomes JSON null, and an error text passes on
// unchanged.
Outcome null_or_error(std::expected<void, std::string> r) {
  if (!r) return std::unexpected(r.error());
  return ordered_json(nullptr);
}

// A word other than game, states or profile opens the data folder; it is not an error.
Outcome open_folder(const std::string& which) {
  std::filesystem::path folder;
  if (which == "game") {
    folder = disc::game_folder();
  } else if (which == "states") {
    folder = core::save_state_folder();
  } else if (which == "profile") {
    folder = core::profile_folder();
  } else {
    folder = core::data_folder();
  }
  std::error_code ignored;
  // The folder may not exist yet. A failure here is dropped because the opening step returns its
  // own error.
  std::filesystem::create_directories(folder, ignored);
  return null_or_error(platform::open_in_file_browser(folder));
}

Outcome get_logo(CommandContext& ctx) {
  if (!disc::game_ready()) return std::unexpected(std::string("The game is not prepared yet."));
  const auto folder = disc::game_folder();
  // Has to come before the read below, which expects logo.png to be there.
  auto ensured = ctx.blocking.run([&] { return formats::ensure_launcher_logo(folder); });
  if (!ensured) return std::unexpected(ensured.error());
  auto png = platform::read_file(folder / ".title-art" / "logo.png");
  if (!png) return std::unexpected(std::string("No composed logo yet."));
  return core::Bytes(png->begin(), png->end());
}

// Shared by pick_iso and inspect_iso, so a chosen image and a named one give the same JSON.
Outcome inspect(CommandContext& ctx, const std::filesystem::path& path) {
  auto info = ctx.blocking.run([&] { return disc::inspect_disc(path); });
  if (!info) return std::unexpected(info.error());
  return disc::to_json(*info);
}

Outcome pick_iso(CommandContext& ctx) {
  static const std::vector<platform::FileFilter> filters = {
      {"Wii disc images", {"iso", "wbfs", "rvz", "wia", "ciso", "gcz", "nfs"}}};
  auto chosen = ctx.state.dialogs->open_file(filters);
  if (!chosen) return std::unexpected(chosen.error());
  // Two levels: the outer value carries a dialog error, the inner one is empty when no file was
  // chosen. The latter answers null, not an error.
  if (!*chosen) return ordered_json(nullptr);
  return inspect(ctx, **chosen);
}

}  // namespace

core::CommandTable build_command_table() {
  core::CommandTable t;
  // Handlers that wait for blocking work or a dialog run as tasks, because a wait on the command
  // thread would hold up other commands.
  t.add<>("get_state", Runs::Task, {}, [](CommandContext& ctx) -> Outcome {
    return ctx.blocking.run([&] { return state_view(ctx.state); });
  });
  t.add<>("get_logs", Runs::CommandThread, {}, [](CommandContext& ctx) -> Outcome {
    return ordered_json(ctx.state.logs->snapshot());
  });
  t.add<>("game_running", Runs::CommandThread, {},
          [](CommandContext& ctx) -> Outcome { return ordered_json(ctx.state.game->running()); });
  t.add<std::string>("open_folder", Runs::CommandThread, {"which"},
                     [](CommandContext&, const std::string& which) { return open_folder(which); });
  t.add<core::Settings>("save_settings", Runs::CommandThread, {"settings"},
                        [](CommandContext& ctx, core::Settings& s) {
                          return null_or_error(core::save_settings(ctx.state, std::move(s)));
                        });
  t.add<bool>("set_frame_pacing", Runs::CommandThread, {"enabled"}, [](CommandContext& ctx, bool enabled) {
    return null_or_error(core::set_frame_pacing(ctx.state, enabled));
  });
  // The names pair by position with the template's types and the handler's parameters: enabled
  // with bool, milliseconds with uint32_t. Reordering one means reordering all three.
  t.add<bool, std::uint32_t>("set_camera_glide", Runs::CommandThread, {"enabled", "milliseconds"},
                             [](CommandContext& ctx, bool enabled, std::uint32_t ms) {
                               return null_or_error(core::set_camera_glide(ctx.state, enabled, ms));
                             });
  t.add<bool>("set_start_direct", Runs::CommandThread, {"direct"}, [](CommandContext& ctx, bool direct) {
    return null_or_error(core::set_start_direct(ctx.state, direct));
  });
  t.add<>("get_logo", Runs::Task, {}, get_logo);
  t.add<>("pick_iso", Runs::Task, {}, pick_iso);
  t.add<std::string>("inspect_iso", Runs::Task, {"path"},
                     [](CommandContext& ctx, const std::string& path) { return inspect(ctx, path); });
  t.add<std::string>("prepare_game", Runs::Task, {"iso"}, [](CommandContext& ctx, const std::string& iso) {
    return null_or_error(disc::prepare_game(ctx, iso));
  });
  t.add<>("reset_game_files", Runs::CommandThread, {},
          [](CommandContext& ctx) { return null_or_error(disc::reset_game_files(ctx.state)); });
  return t;
}

}  // namespace lumo::app
