#pragma once
#include <expected>
#include <string>

#include "platform/bridge_server.hpp"

namespace lumo::app {

// One launcher per data folder: a window, a served page and every command-line job that writes hold
// the folder's lock file for their whole run, so two of them never prepare, build, save or play
// over each other.
inline constexpr const char* kAlreadyRunning = "Lumo Launcher is already running.";

enum class Claim { held, taken_elsewhere };

// Takes the data folder for the rest of the process. The error is a finished sentence.
std::expected<Claim, std::string> claim_data_folder();

// Leaves in the lock file how a second launcher reaches this one: its bridge port and the
// handover secret.
void publish_handover(int port, const std::string& secret);

// From a second launcher: asks the one holding the folder to come forward. The error says why it
// could not be reached (it may be a command-line job, which serves nothing).
std::expected<platform::Handover, std::string> hand_over_to_holder();

}  // namespace lumo::app
