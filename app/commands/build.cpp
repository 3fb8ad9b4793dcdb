// The native build.
#include "app/commands.hpp"
#include "builder/build_log.hpp"
#include "builder/runner.hpp"
#include "platform/folders.hpp"

namespace lumo::app {

namespace {

// A successful build becomes the runtime; a build whose setting cannot be saved is not announced.
std::expected<void, std::string> build_runtime(core::CommandContext& ctx) {
  auto built = builder::build_runtime(ctx.state, ctx.blocking);
  if (!built) return std::unexpected(built.error());
  const auto exe = platform::display_text(*built);
  if (auto saved = ctx.state.settings.update([&](core::Settings& next) { next.runtime_override = exe; }); !saved) {
    return saved;
  }
  builder::log_build_line(ctx.state, "Runtime ready: " + exe);
  return {};
}

}  // namespace

void add_build_commands(core::CommandTable& t) {
  using core::Runs;
  t.command("build_runtime", Runs::Task).run(build_runtime);
  // The running build_runtime then fails with "The build was cancelled.".
  t.command("cancel_build", Runs::CommandThread).run([](core::CommandContext& ctx) {
    ctx.state.build->cancel();
    return core::ordered_json(nullptr);
  });
}

}  // namespace lumo::app
