// Starting, watching and stopping the game.
#include "app/commands.hpp"
#include "content/episodes.hpp"
#include "content/save_states.hpp"
#include "launch/input_files.hpp"
#include "core/data_folder.hpp"
#include "formats/logo.hpp"
#include "game/game_folder.hpp"
#include "launch/config_files.hpp"
#include "launch/environment.hpp"
#include "launch/game_process.hpp"
#include "launch/program_cache.hpp"
#include "launch/render_wait.hpp"

namespace lumo::app {

namespace {

// What the page may ask of a start. Without `state_id` no save state is loaded, without `episode`
// the frontend is restored, and without `skip_menus` the saved `start_direct` decides.
struct LaunchRequest {
  std::optional<std::string> state_id;
  std::optional<std::string> episode;
  std::optional<bool> skip_menus;
};

// Refuses what can be refused cheaply first, then does the file work and the start in one blocking
// job. The lease is a local, so it is held until that job has returned, on failure as well as on
// success.
std::expected<void, std::string> launch_game(core::CommandContext& ctx, const LaunchRequest& request) {
  auto& state = ctx.state;
  if (state.activities->active(core::Activity::Building)) {
    return std::unexpected(std::string("Wait for the runtime build to finish before launching."));
  }
  // Two overlapping calls would both pass the checks below; the second is told a game is starting.
  auto lease = state.activities->try_take(core::Activity::Launching);
  if (!lease) return std::unexpected(std::string("The game is already running."));
  // A process can still be held after the game has ended. Just a live one refuses the launch; an
  // ended one is reported and the launch goes on.
  if (state.game->holds_process()) {
    if (state.game->running()) return std::unexpected(std::string("The game is already running."));
    // Its end is reported before anything of the new launch, so the page never takes it for the new one's.
    launch::report_ended_game(state);
  }
  if (!game::game_ready()) return std::unexpected(std::string("Prepare the game from your ISO first."));

  const auto profile = core::profile_folder();
  std::optional<std::filesystem::path> load_state;
  // The id is resolved before any file is written, so a save state deleted in the meantime fails
  // the launch with the frontend and the configuration untouched.
  if (request.state_id) {
    load_state = content::existing_state_file(profile.save_states(), *request.state_id);
    if (!load_state) return std::unexpected(std::string("That save state no longer exists."));
  }

  // One copy serves the whole launch. A save from the page while the files are being written
  // cannot give the configuration, the input files and the environment different settings.
  const core::Settings settings = state.settings.copy();
  const auto game_folder = game::game_folder();
  // The job captures the locals by reference; that holds because `run` hands back the job's own
  // result, so this function is still here while it runs.
  return ctx.blocking.run([&]() -> std::expected<void, std::string> {
    if (auto logo = formats::ensure_launcher_logo(game_folder.archive(), game_folder.logo()); !logo) {
      return std::unexpected(logo.error());
    }
    // Resolved before the frontend is changed: with no runtime to start, the archive stays as it
    // was.
    auto exe = launch::resolve_game_executable(settings);
    if (!exe) return std::unexpected(exe.error());
    // Every launch leaves the frontend as this start needs it, so an area start lasts one launch.
    const auto archive = game_folder.archive();
    // The request wins even when it says false: `skipMenus` false with `start_direct` true gives
    // false, and an absent `skipMenus` gives true. The value matters for an episode start alone.
    const bool direct = request.skip_menus.value_or(settings.start_direct);
    auto area = request.episode ? content::prepare_area_start(archive, *request.episode, direct)
                                : content::restore_frontend(archive);
    if (!area) return std::unexpected(area.error());

    auto config = launch::write_game_config(profile, settings);
    if (!config) return std::unexpected(config.error());
    if (auto sysconf = launch::write_system_settings(profile, game_folder, settings); !sysconf) {
      return std::unexpected(sysconf.error());
    }
    // The game is ready here, so this also rebuilds the prompt pack from the game's action font.
    auto input_map = launch::write_input_files(state, settings);
    if (!input_map) return std::unexpected(input_map.error());
    auto render_wait = launch::write_render_wait(profile, settings.frame_pacing);
    if (!render_wait) return std::unexpected(render_wait.error());
    const auto cache = launch::seed_program_cache(core::data_folder(), *exe);

    // Put together after the writes above, since the render wait and input map paths are what
    // those steps returned. `load_state` stays empty when no save state was asked for.
    launch::GamePaths paths{.profile = profile.root(),
                            .game_folder = game_folder.root(),
                            .render_wait_file = *render_wait,
                            .input_map_file = *input_map,
                            .prompt_pack = profile.prompt_pack(),
                            .load_state = load_state,
                            .program_cache = cache};
    // The game gets two arguments in this order: the game folder, then the configuration file. It
    // runs in the profile folder, so relative paths it opens resolve there.
    platform::SpawnOptions command{.program = *exe,
                                   .args = {game_folder.root().string(), config->string()},
                                   .working_folder = profile.root(),
                                   .environment = launch::apply_game_environment(settings, paths),
                                   .pipe_output = true};
    return launch::start_game(state, command);
  });
}

}  // namespace

void add_launch_commands(core::CommandTable& t) {
  using core::Runs;
  // An argument the page leaves out arrives as an empty optional, so a call with none is a normal
  // start with the saved settings.
  t.command("launch_game", Runs::Task)
      .arg<std::optional<std::string>>("stateId")
      .arg<std::optional<std::string>>("episode")
      .arg<std::optional<bool>>("skipMenus")
      .run([](core::CommandContext& ctx, auto state_id, auto episode, auto skip_menus) {
        return launch_game(ctx, {std::move(state_id), std::move(episode), skip_menus});
      });
  t.command("stop_game", Runs::CommandThread).run([](core::CommandContext& ctx) { return launch::stop_game(ctx.state); });
  t.command("game_running", Runs::CommandThread).run([](core::CommandContext& ctx) { return ctx.state.game->running(); });
}

}  // namespace lumo::app
