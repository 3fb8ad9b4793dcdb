#pragma once
#include "core/dispatch.hpp"

namespace lumo::app {

// Every command the page can call, with its handler and where it runs.
core::CommandTable build_command_table();

}  // namespace lumo::app
