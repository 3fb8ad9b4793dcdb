/*
 * Turns the prepared disc into a checked executable by running the Python builder as a child
 * process. build_runtime tests the preconditions, fixes a plan from the disc's digest and hands it
 * to build_task while holding the Building lease. That task settles on a builder, downloading a
 * pack if there is none, has builder_command assemble the call and run_builder relay its output,
 * then accepts the result only if its record matches. Failures travel back as text, and a cancel
 * is looked for both before and after the child runs.
 */
#include "builder/runner.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <thread>

#include "builder/build_log.hpp"
#include "builder/identity.hpp"
#include "builder/pack.hpp"
#include "builder/pack_layout.hpp"
#include "builder/rules.hpp"
#include "builder/runtime.hpp"
#include "core/data_folder.hpp"
#include "core/events.hpp"
#include "core/line_batcher.hpp"
#include "game/game_folder.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/sha256.hpp"
#include "platform/subprocess.hpp"

namespace lumo::builder {

namespace {

// More jobs than this mostly adds memory pressure on the user's machine without finishing sooner.
constexpr unsigned kMaxJobs = 10;

// Unlike input_sha256 this keeps the read error, which build_runtime passes on to its caller.
std::expected<std::string, std::string> file_sha256(const std::filesystem::path& file) {
  platform::Sha256 hash;
  auto read = platform::read_regular_file(file, std::numeric_limits<std::uint64_t>::max(),
                                          [&](std::span<const unsigned char> piece) { hash.update(piece); });
  if (!read) return std::unexpected(read.error());
  return hash.hex();
}

// The launcher's own PATH as entries. On Windows an entry may be quoted so that it can hold the
// separator; the quotes are not part of it.
std::vector<std::string> split_search_path(std::string_view path) {
  // Starting with one entry keeps empty ones: "a::b" gives "a", "" and "b", and an empty PATH
  // gives a single empty entry.
  std::vector<std::string> entries(1);
  bool quoted = false;
  for (char c : path) {
    // A ';' separator stands for Windows here; elsewhere a quote is an ordinary character of the
    // entry. On Windows "C:\a;b";D:\c, quoted as shown, splits into C:\a;b and D:\c.
    if (kSearchPathSeparator == ';' && c == '"') {
      quoted = !quoted;
    } else if (c == kSearchPathSeparator && !quoted) {
      entries.emplace_back();
    } else {
      entries.back() += c;
    }
  }
  return entries;
}

// Runs the builder to its end, relaying every line to the log buffer and the page. A cancel of
// `run` ends it early.
std::expected<int, std::string> run_builder(core::LauncherState& state, core::BuildRun& run,
                                            const BuilderCommand& command) {
  auto child = platform::spawn({.program = command.program,
                                .args = command.args,
                                .working_folder = command.working_folder,
                                .environment = command.environment,
                                .pipe_output = true,
                                .ends_with_launcher = true});
  if (!child) return std::unexpected("Could not start Python builder: " + child.error());
  // A child that `hold` does not accept is killed at once, but the code below still runs, so its
  // pipes are drained and its exit is collected.
  if (!run.hold(*child)) (*child)->kill_group();
  core::LineBatcher<std::string> emitter(
      [&state](std::vector<std::string> batch) {
        core::emit_event(state, core::events::RuntimeBuildLog{std::move(batch)});
      },
      2);
  // Runs once per pipe. Each reader calls finish() once when its pipe ends, which is why the
  // emitter is told of 2 producers; change both together.
  auto read = [&](int fd) {
    platform::read_line_batches(fd, [&](std::vector<std::string>& lines) {
      state.logs->append_all(lines);
      emitter.push_all(lines);
    });
    emitter.finish();
  };
  // Each pipe has its own thread because a child blocks once a pipe is full: reading stdout to its
  // end first could hang on a builder that writes much to stderr.
  std::thread out_reader(read, (*child)->take_stdout());
  std::thread err_reader(read, (*child)->take_stderr());
  const int code = (*child)->wait();
  // The threads use `emitter` and `state` by reference, so they must end before this function
  // returns. The emitter is joined last, after both readers have pushed their final lines.
  out_reader.join();
  err_reader.join();
  emitter.join();
  return code;
}

// path_inside wants something below the folder, so equality is tested separately. Both tests
// compare text only and never touch the disk.
bool within(const std::filesystem::path& path, const std::filesystem::path& folder) {
  return path_inside(path, folder) || path.lexically_normal() == folder.lexically_normal();
}

struct BuildPlan {
  std::optional<std::filesystem::path> builder_root;  // none: a pack is to be downloaded
  std::filesystem::path build_folder;
  std::filesystem::path executable;
  std::string disc_digest;
};

// Occupies its worker for the whole build, download included. A builder root in the plan wins over
// the pack's own, and the pack is kept only if that root lies within it.
std::expected<std::filesystem::path, std::string> build_task(core::LauncherState& state, core::BuildRun& run,
                                                             const BuildPlan& plan) {
  std::error_code ec;
  std::filesystem::create_directories(plan.build_folder.parent_path(), ec);
  if (ec) return std::unexpected(ec.message());

  // Looked up even when the plan has a root, since that root may be the pack's own builder, which
  // then runs with the pack's Python and tools.
  std::optional<std::filesystem::path> pack = find_builder_pack();
  if (!plan.builder_root && !pack) {
    // No builder on this PC: fetch the verified pack the launcher was built to offer.
    auto source = builder_source();
    if (!source) return std::unexpected(std::string("The game builder is missing from this install."));
    // Lets the same cancel that kills the builder also stop the download.
    source->download.cancelled = [&run] { return run.cancelled(); };
    auto fetched = ensure_builder_pack(state, source->manifest_url, source->download);
    if (!fetched) return std::unexpected(fetched.error());
    pack = *fetched;
  }
  std::filesystem::path root = pack ? *pack / "native-builder" : std::filesystem::path();
  if (plan.builder_root) root = *plan.builder_root;
  // The pack's own toolchain only serves the builder that came with it.
  if (!pack || !within(root, *pack / "native-builder")) {
    // Without a pack, builder_command falls back to the Python on PATH. The search runs again, so
    // a builder that has vanished since the plan was made is reported here.
    pack.reset();
    auto again = find_native_builder();
    if (!again) return std::unexpected(std::string("The game builder is missing from this install."));
    root = *again;
  }

  auto command = builder_command(root, pack, plan.build_folder, game::game_folder().main_dol());
  if (!command) return std::unexpected(command.error());
  // Catches a cancel that came during the search or download, before a process is started.
  if (run.cancelled()) return std::unexpected(std::string(kBuildCancelled));
  auto code = run_builder(state, run, *command);
  if (!code) return std::unexpected(code.error());
  // Killed by the cancel, the builder's exit code says nothing of the build.
  if (run.cancelled()) return std::unexpected(std::string(kBuildCancelled));
  if (*code != 0) {
    return std::unexpected("Native build failed with " + exit_status_text(*code) + ". See the Log tab for its output.");
  }
  // is_build_current would also refuse a missing file; testing for it first gives the user the
  // more exact message.
  if (!std::filesystem::exists(plan.executable, ec)) {
    return std::unexpected(std::string("The builder completed without producing PogoNative.exe."));
  }
  // Exit code 0 is not enough: the record beside the executable must name this identity and this
  // disc, and the executable must hash to the recorded digest.
  if (!is_build_current(plan.executable, plan.disc_digest)) {
    return std::unexpected(std::string("The build did not record the required native patch revision."));
  }
  return plan.executable;
}

}  // namespace

std::string job_count(unsigned processors) {
  // Needed before the cap, since min(0, 10) would ask for "0" jobs. Otherwise 6 gives "6" and 16
  // gives "10".
  if (processors == 0) return "4";
  return std::to_string(std::min(processors, kMaxJobs));
}

std::string exit_status_text(int code) {
  // Windows status codes (0xc0000005 for an access violation) read as what they are, not as negatives.
  if (code < 0) {
    // Room for "0x", eight digits and the closing null. -1073741819 prints as 0xc0000005.
    char hex[11];
    std::snprintf(hex, sizeof hex, "0x%08x", static_cast<unsigned>(code));
    return std::string("exit code: ") + hex;
  }
  return "exit code: " + std::to_string(code);
}

// The reverse of split_search_path. On Windows the entries C:\a;b and D:\c become "C:\a;b";D:\c,
// with the quotes added only where an entry holds the separator.
std::expected<std::string, std::string> join_search_path(std::span<const std::string> entries) {
  std::string joined;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i) joined += kSearchPathSeparator;
    if (kSearchPathSeparator == ';') {
      // Windows: quotes let an entry hold ";", so an entry with a quote of its own cannot be written.
      if (entries[i].find('"') != std::string::npos) return std::unexpected(std::string("path segment contains `\"`"));
      if (entries[i].find(';') != std::string::npos) {
        joined += '"' + entries[i] + '"';
        continue;
      }
    } else if (entries[i].find(kSearchPathSeparator) != std::string::npos) {
      return std::unexpected(std::string("path segment contains separator `:`"));
    }
    joined += entries[i];
  }
  return joined;
}

std::expected<BuilderCommand, std::string> builder_command(const std::filesystem::path& builder_root,
                                                           const std::optional<std::filesystem::path>& pack,
                                                           const std::filesystem::path& build_folder,
                                                           const std::filesystem::path& main_dol) {
  BuilderCommand c;
  if (pack) {
    c.program = pack_python(*pack);
    std::vector<std::string> entries;
    // The pack's folders go ahead of the inherited PATH, so its tools are found before any the
    // user has installed.
    for (auto folder : kPackToolFolders) entries.push_back(platform::path_text(*pack / folder));
    if (auto inherited = platform::env_var("PATH")) {
      for (auto& e : split_search_path(*inherited)) entries.push_back(std::move(e));
    }
    auto joined = join_search_path(entries);
    if (!joined) return std::unexpected(joined.error());
    // PYTHONHOME tells Python where its standard library lives. PYTHONPATH gets no value here, so
    // no extra module folders are named for the pack's Python.
    c.environment = {{"PATH", *joined},
                     {"PYTHONHOME", platform::path_text(*pack / "toolchain" / "python")},
                     {"PYTHONPATH", std::nullopt}};
    // Interpreter options must come before the script path; Python hands everything after it to
    // the script.
    c.args = {"-X", "utf8"};
  } else {
    c.program = std::string(kSystemPython);
  }
  // The child starts here, not in the launcher's folder, so a relative path among the arguments
  // would resolve differently.
  c.working_folder = builder_root.parent_path();
  c.args.insert(c.args.end(), {platform::path_text(builder_root / "tools" / "clean_room_build.py"), "--dest", platform::path_text(build_folder),
                               "--dol", platform::path_text(main_dol), "--resume", "--expected-builder-revision",
                               identity().revision, "--jobs", job_count(platform::logical_processor_count()),
                               "--reuse-deps"});
  if (pack) c.args.insert(c.args.end(), {"--deps", platform::path_text(*pack / "deps")});
  return c;
}

// The refusals come first, so nothing is hashed or started for a request that cannot succeed.
std::expected<std::filesystem::path, std::string> build_runtime(core::LauncherState& state, core::ThreadPool& blocking) {
  if (!game::game_ready()) return std::unexpected(std::string("Prepare and verify your disc first."));
  if (state.game->running()) return std::unexpected(std::string("Close the game before rebuilding its runtime."));
  auto builder = find_native_builder();
  if (!builder && !builder_pack_downloadable()) {
    return std::unexpected(std::string("The verified game-builder download is not configured in this launcher."));
  }

  BuildPlan plan;
  plan.builder_root = builder;
  auto digest = blocking.run([] { return file_sha256(game::game_folder().main_dol()); });
  if (!digest) return std::unexpected(digest.error());
  plan.disc_digest = *digest;
  // The same disc maps to the same folder each time, which gives --resume earlier work to continue
  // from.
  plan.build_folder = core::data_folder() / "builds" / build_folder_name(plan.disc_digest);
  plan.executable = plan.build_folder / "storage" / "toolchain" / "PogoNative.exe";

  // Of two requests that pass the checks together, only the one that gets the lease begins a run.
  auto lease = state.activities->try_take(core::Activity::Building);
  if (!lease) return std::unexpected(std::string("A runtime build is already running."));
  auto run = state.build->begin();
  auto built = blocking.run([&] { return build_task(state, *run, plan); });
  // `built` is kept until the run has ended, so a failed build is closed too. The lease goes last,
  // so no new build begins while this run is still open.
  state.build->end(run);
  lease.reset();
  return built;
}

}  // namespace lumo::builder
