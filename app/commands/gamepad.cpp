// The controllers the Controls page shows, and binding capture from the next button pressed.
#include "app/commands.hpp"
#include "gamepad/gamepad.hpp"
#include "gamepad/virtual_pads.hpp"

namespace lumo::app {

void add_gamepad_commands(core::CommandTable& t) {
  using core::Runs;
  t.command("list_gamepads", Runs::CommandThread).run([](core::CommandContext& ctx) {
    return gamepad::to_json(gamepad::list_gamepads(*ctx.state.pads));
  });
  // Begin, poll and cancel all work on the one capture slot in the launcher state, so there is a
  // single capture to follow, not one per caller. Begin and cancel answer `null`; what was
  // captured comes back through the poll.
  t.command("begin_capture", Runs::CommandThread).run([](core::CommandContext& ctx) {
    gamepad::begin_capture(*ctx.state.capture);
    return core::ordered_json(nullptr);
  });
  t.command("poll_capture", Runs::CommandThread).run([](core::CommandContext& ctx) {
    return gamepad::poll_capture(*ctx.state.capture);
  });
  t.command("cancel_capture", Runs::CommandThread).run([](core::CommandContext& ctx) {
    gamepad::cancel_capture(*ctx.state.capture);
    return core::ordered_json(nullptr);
  });
}

namespace {

// The arguments of one `virtual_gamepad` call. Just `action` is required by the command itself;
// the rest depends on it: attach reads `name`, detach reads `pad`, press and release read `pad`
// and `input`, and move reads those two and `value`.
struct VirtualPadRequest {
  std::string action;
  std::optional<std::uint32_t> pad;
  std::optional<std::string> name;
  std::optional<std::string> input;
  std::optional<core::ordered_json> value;
};

// Carries out one request on the virtual controllers. Attach comes first because it is the one
// action without a `pad`; it answers with the new handle, the others with `null`.
std::expected<core::ordered_json, std::string> drive(gamepad::VirtualPads& pads, const VirtualPadRequest& r) {
  using Answer = std::expected<core::ordered_json, std::string>;
  // Turns a result without a value into the JSON `null` the command answers with, and passes an
  // error on unchanged.
  auto done = [](std::expected<void, std::string> e) -> Answer {
    if (!e) return std::unexpected(e.error());
    return core::ordered_json(nullptr);
  };
  if (r.action == "attach") {
    auto handle = pads.attach(r.name.value_or(""));
    if (!handle) return std::unexpected(handle.error());
    return core::ordered_json(*handle);
  }
  // Checked before the action's name is, so an unknown action without a `pad` gets this message
  // and not the last one.
  if (!r.pad) return std::unexpected(std::string("Name the virtual controller with `pad`."));
  const int pad = static_cast<int>(*r.pad);
  if (r.action == "detach") return done(pads.detach(pad));
  // One branch serves both: the last argument is true for press and false for release. A missing
  // `input` goes on as an empty name.
  if (r.action == "press" || r.action == "release") {
    return done(pads.set_button(pad, r.input.value_or(""), r.action == "press"));
  }
  if (r.action == "move") {
    // `get<double>` throws on a value that is not a number, so the kind is tested first. A whole
    // number passes too: 1 becomes 1.0.
    if (!r.value || !r.value->is_number()) return std::unexpected(std::string("A move needs a numeric `value`."));
    return done(pads.set_axis(pad, r.input.value_or(""), r.value->get<double>()));
  }
  return std::unexpected("Unknown virtual controller action \"" + r.action + "\".");
}

}  // namespace

void add_virtual_gamepad_commands(core::CommandTable& t, std::shared_ptr<gamepad::VirtualPadInbox> inbox) {
  using core::Runs;
  // Answers after the poll that saw the change, so a following list_gamepads shows it.
  t.command("virtual_gamepad", Runs::CommandThread)
      .arg<std::string>("action")
      .arg<std::optional<std::uint32_t>>("pad")
      .arg<std::optional<std::string>>("name")
      .arg<std::optional<std::string>>("input")
      .arg<std::optional<core::ordered_json>>("value")
      .run([inbox](core::CommandContext&, std::string action, auto pad, auto name, auto input, auto value) {
        VirtualPadRequest request{std::move(action), pad, std::move(name), std::move(input), std::move(value)};
        // The request is captured by value, so the job owns its strings and does not lean on this
        // handler's locals.
        return inbox->run([request](gamepad::VirtualPads& pads) { return drive(pads, request); });
      });
}

}  // namespace lumo::app
