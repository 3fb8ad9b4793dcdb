// The commands of the Controls page.
#include "app/commands.hpp"
#include "launch/input_files.hpp"

namespace lumo::app {

void add_controls_commands(core::CommandTable& t) {
  using core::Runs;
  t.command("save_controls", Runs::CommandThread)
      .arg<controls::ControlSetup>("controls")
      .run([](core::CommandContext& ctx, auto setup) { return launch::save_controls(ctx.state, std::move(setup)); });
}

}  // namespace lumo::app
