#pragma once
// Building the native game: finds a builder, runs it on the prepared main.dol, relays its output
// and makes the checked executable the runtime.
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/launcher_state.hpp"
#include "core/thread_pool.hpp"

namespace lumo::builder {

// The checks, then the build task on a blocking worker; gives the checked executable, which the
// command makes the runtime.
std::expected<std::filesystem::path, std::string> build_runtime(core::LauncherState& state, core::ThreadPool& blocking);

// "--jobs": the processor count capped at 10, "4" when the system cannot tell.
std::string job_count(unsigned processors);

// "exit code: N"; a builder ended by signal N reports 128 + N like a shell.
std::string exit_status_text(int code);

// PATH entries joined with ":". An entry that itself holds ":" cannot be joined.
std::expected<std::string, std::string> join_search_path(std::span<const std::string> entries);

// The full argument list and environment changes of a builder run, for the two modes.
struct BuilderCommand {
  std::filesystem::path program;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::optional<std::string>>> environment;
  std::filesystem::path working_folder;
};
std::expected<BuilderCommand, std::string> builder_command(const std::filesystem::path& builder_root,
                                                           const std::optional<std::filesystem::path>& pack,
                                                           const std::filesystem::path& build_folder,
                                                           const std::filesystem::path& main_dol);

}  // namespace lumo::builder
