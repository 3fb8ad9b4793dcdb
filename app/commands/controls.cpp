// The commands of the Controls page.
#include "app/commands.hpp"
#include "launch/input_files.hpp"

namespace lumo::app {

void add_controls_commands(core::CommandTable& t) {
  using core::Runs;
  // The layout holds for this session even when settings.json cannot be written. The input files
  // (the prompt-mode file among them) follow under the same lock, so two saves never interleave.
  t.command("save_controls", Runs::CommandThread)
      .arg<controls::ControlSetup>("controls")
      .run([](core::CommandContext& ctx, auto setup) {
        return ctx.state.settings.update(
            [&](core::Settings& next) { next.controls = controls::normalize_setup(std::move(setup)); },
            {.live_files = false,
             .memory_first = true,
             .then = [&](const core::Settings& now) -> std::expected<void, std::string> {
               if (auto written = launch::write_input_files(ctx.state, now); !written) {
                 return std::unexpected(written.error());
               }
               return {};
             }});
      });
}

}  // namespace lumo::app
