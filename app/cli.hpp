#pragma once
// The launcher's jobs from a terminal: each subcommand runs the commands of the command table, as
// the page does, with the same data folder and settings, and shows their events as text.
#include <cstdio>
#include <span>
#include <string_view>

namespace lumo::app {

// Exit codes of every subcommand; `play` passes the game's own code on.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;
// Ctrl+C: what shells report for a job that SIGINT ended, 128 + 2.
inline constexpr int kExitStopped = 130;

// Any subcommand's name, `help` included.
bool is_subcommand(std::string_view word);
// One line per subcommand, for the launcher's own --help.
void print_subcommand_summary(std::FILE* out);
// Runs `lumo-launcher <subcommand> ...`; argv[1] is the subcommand. `print_general_help` prints the
// launcher's own --help, which `help` alone shows. Returns the exit code.
int run_subcommand(int argc, char** argv, void (*print_general_help)());

// For a word in the subcommand's place that names none: says so on stderr, with the nearest
// subcommand when the word is a slip away from one. Returns kExitUsage.
int unknown_command(std::string_view word);
// The same for an option that is not one of `known` (their names, without any "=VALUE").
int unknown_option(std::string_view option, std::span<const std::string_view> known);

}  // namespace lumo::app
