/*
 * Builds the command table by letting each group register its own commands; virtual_gamepad is
 * left out because main adds it only on request.
 */
#include "app/commands.hpp"

namespace lumo::app {

core::CommandTable build_command_table() {
  core::CommandTable t;
  add_status_commands(t);
  add_settings_commands(t);
  add_disc_commands(t);
  add_dialog_commands(t);
  add_build_commands(t);
  add_launch_commands(t);
  add_content_commands(t);
  add_controls_commands(t);
  add_gamepad_commands(t);
  add_soundtrack_commands(t);
  return t;
}

}  // namespace lumo::app
