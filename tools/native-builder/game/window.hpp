#pragma once

#include "handover.hpp"

namespace standin {

// Opens the window and runs until it is closed; returns the exit code.
int run_window(const Handover& handover);

}  // namespace standin
