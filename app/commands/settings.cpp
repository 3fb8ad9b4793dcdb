// The commands that change settings, and the defaults the page can put back.
#include "app/commands.hpp"

namespace lumo::app {

void add_settings_commands(core::CommandTable& t) {
  using core::Runs;
  t.command("save_settings", Runs::CommandThread).arg<core::Settings>("settings").run([](core::CommandContext& ctx, auto s) {
    return ctx.state.settings.update([&](core::Settings& next) -> std::expected<void, std::string> {
      auto repaired = core::validate_settings(std::move(s));
      if (!repaired) return std::unexpected(repaired.error());
      next = std::move(*repaired);
      return {};
    });
  });
  // The narrow commands repair nothing else: a value the file holds stays as it is.
  t.command("set_frame_pacing", Runs::CommandThread).arg<bool>("enabled").run([](core::CommandContext& ctx, auto enabled) {
    return ctx.state.settings.update([&](core::Settings& next) { next.frame_pacing = enabled; });
  });
  t.command("set_camera_glide", Runs::CommandThread)
      .arg<bool>("enabled")
      .arg<std::uint32_t>("milliseconds")
      .run([](core::CommandContext& ctx, auto enabled, auto milliseconds) {
        return ctx.state.settings.update([&](core::Settings& next) {
          next.camera_glide = enabled;
          next.camera_glide_ms = std::min(milliseconds, core::kMaxCameraGlideMs);
        });
      });
  // Only a launch into an episode reads this one, so no live file follows it; the choice holds for
  // this session even when settings.json cannot be written.
  t.command("set_start_direct", Runs::CommandThread).arg<bool>("direct").run([](core::CommandContext& ctx, auto direct) {
    return ctx.state.settings.update([&](core::Settings& next) { next.start_direct = direct; },
                                     {.live_files = false, .memory_first = true});
  });
  t.command("get_setting_defaults", Runs::CommandThread).run([](core::CommandContext&) {
    return core::settings_to_json(core::Settings{});
  });
}

}  // namespace lumo::app
