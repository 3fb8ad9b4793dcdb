// Headless runs for tests and benchmarks, chosen by LUMO_STAND_IN_SCENARIO (steps listed in main.cpp).
#pragma once

#include <string>

#include "handover.hpp"

namespace standin {

// Runs the steps in order and returns the exit code; a malformed list runs nothing and returns 2.
int run_scenario(const std::string& steps, const Handover& handover);

}  // namespace standin
