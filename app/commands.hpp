#pragma once
#include <memory>

#include "core/dispatch.hpp"

namespace lumo::gamepad {
class VirtualPadInbox;
}

namespace lumo::app {

// Every command the page can call, with its handler and where it runs.
core::CommandTable build_command_table();

// Each feature declares its own commands.
void add_status_commands(core::CommandTable& t);
void add_settings_commands(core::CommandTable& t);
void add_disc_commands(core::CommandTable& t);
void add_dialog_commands(core::CommandTable& t);
void add_build_commands(core::CommandTable& t);
void add_launch_commands(core::CommandTable& t);
void add_content_commands(core::CommandTable& t);
void add_controls_commands(core::CommandTable& t);
void add_gamepad_commands(core::CommandTable& t);
// Test only: plugs in and drives the gamepad library's virtual controllers (--virtual-gamepads).
void add_virtual_gamepad_commands(core::CommandTable& t, std::shared_ptr<gamepad::VirtualPadInbox> inbox);

void add_soundtrack_commands(core::CommandTable& t);

}  // namespace lumo::app
