// The commands that change settings.
#include "app/commands.hpp"

namespace lumo::app {

// Each handler passes the launcher state and its arguments to the core function of the same name
// and returns that function's result. No value is checked or changed on the way.
void add_settings_commands(core::CommandTable& t) {
  using core::Runs;
  // Takes a complete Settings object, while the commands below take only the values they change.
  t.command("save_settings", Runs::CommandThread).arg<core::Settings>("settings").run([](core::CommandContext& ctx, auto s) {
    return core::save_settings(ctx.state, std::move(s));
  });
  t.command("set_frame_pacing", Runs::CommandThread).arg<bool>("enabled").run([](core::CommandContext& ctx, auto enabled) {
    return core::set_frame_pacing(ctx.state, enabled);
  });
  t.command("set_camera_glide", Runs::CommandThread)
      .arg<bool>("enabled")
      .arg<std::uint32_t>("milliseconds")
      .run([](core::CommandContext& ctx, auto enabled, auto milliseconds) {
        return core::set_camera_glide(ctx.state, enabled, milliseconds);
      });
  t.command("set_start_direct", Runs::CommandThread).arg<bool>("direct").run([](core::CommandContext& ctx, auto direct) {
    return core::set_start_direct(ctx.state, direct);
  });
}

}  // namespace lumo::app
