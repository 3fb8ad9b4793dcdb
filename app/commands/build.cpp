// The native build.
#include "app/commands.hpp"
#include "builder/runner.hpp"

namespace lumo::app {

void add_build_commands(core::CommandTable& t) {
  using core::Runs;
  t.command("build_runtime", Runs::Task).run([](core::CommandContext& ctx) {
    return builder::build_runtime(ctx.state, ctx.blocking);
  });
  // The running build_runtime then fails with "The build was cancelled.".
  t.command("cancel_build", Runs::CommandThread).run([](core::CommandContext& ctx) {
    ctx.state.build->cancel();
    return core::ordered_json(nullptr);
  });
}

}  // namespace lumo::app
