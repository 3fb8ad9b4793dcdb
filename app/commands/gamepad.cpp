// The controllers the Controls page shows, and binding capture from the next button pressed.
#include "app/commands.hpp"
#include "controls/gamepad.hpp"

namespace lumo::app {

void add_gamepad_commands(core::CommandTable& t) {
  using core::Runs;
  t.command("list_gamepads", Runs::CommandThread).run([](core::CommandContext& ctx) {
    return controls::to_json(controls::list_gamepads(*ctx.state.pads));
  });
  t.command("begin_capture", Runs::CommandThread).run([](core::CommandContext& ctx) {
    controls::begin_capture(*ctx.state.capture);
    return core::ordered_json(nullptr);
  });
  t.command("poll_capture", Runs::CommandThread).run([](core::CommandContext& ctx) {
    return controls::poll_capture(*ctx.state.capture);
  });
  t.command("cancel_capture", Runs::CommandThread).run([](core::CommandContext& ctx) {
    controls::cancel_capture(*ctx.state.capture);
    return core::ordered_json(nullptr);
  });
}

}  // namespace lumo::app
