#pragma once
// The launcher's jobs from a terminal: each subcommand runs the commands of the command table, as
// the page does, with the same data folder and settings, and shows their events as text.
#include <cstdio>
#include <string_view>

namespace lumo::app {

// Exit codes of every subcommand.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

bool is_subcommand(std::string_view word);
// One line per subcommand, for the launcher's own --help.
void print_subcommand_summary(std::FILE* out);
// Runs `lumo-launcher <subcommand> ...`; argv[1] is the subcommand. Returns the exit code.
int run_subcommand(int argc, char** argv);

}  // namespace lumo::app
