// lumo-launcher: the desktop launcher for Pogo: Lumo Quest.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/cli.hpp"
#include "app/commands.hpp"
#include "app/instance.hpp"
#include "app/launcher.hpp"
#include "builder/identity.hpp"
#include "builder/runtime.hpp"
#include "gamepad/gamepad.hpp"
#include "core/data_folder.hpp"
#include "core/product.hpp"
#include "game/release.hpp"
#include "platform/debug.hpp"
#include "platform/dialogs.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/stop_request.hpp"
#include "platform/window_shell.hpp"

namespace {

constexpr const char* kRunFailure = "error while running the launcher";
#ifdef _WIN32
constexpr const char* kDefaultDataFolder = "%APPDATA%\\net.kitehollow.lumo-launcher";
#else
constexpr const char* kDefaultDataFolder = "$XDG_DATA_HOME/net.kitehollow.lumo-launcher (~/.local/share/...)";
#endif

// The options the window takes (and --data-dir, taken before), for a suggestion after a typo.
constexpr std::string_view kWindowOptions[] = {"--no-window", "--scripted-dialogs", "--page-script",
                                               "--virtual-gamepads", "--help", "--version", "--data-dir"};

void print_help() {
  std::printf(
      "Usage: lumo-launcher [options]\n"
      "       lumo-launcher <command> [arguments]   (lumo-launcher <command> --help for its own)\n"
      "\n"
      "Prepares and starts Pogo: Lumo Quest from your own disc image.\n"
      "\n"
      "Commands, without the window:\n");
  lumo::app::print_subcommand_summary(stdout);
  std::printf(
      "\n"
      "Options for the window:\n"
      "  --no-window                 serve the page without opening a window; the first line on\n"
      "                              stdout is the page's address\n"
      "  --scripted-dialogs=FOLDER   answer dialogs from FOLDER/answers.json and record each request\n"
      "                              in FOLDER/requests.jsonl (for tests)\n"
      "  --page-script=FILE          run FILE's script in the window's page once it has loaded\n"
      "                              (for tests)\n"
      "  --virtual-gamepads          offer the command virtual_gamepad, which plugs in and drives\n"
      "                              virtual controllers (for tests)\n"
      "  --help                      show this help\n"
      "  --version                   show the version\n"
      "\n"
      "For the window and every command:\n"
      "  --data-dir FOLDER           keep everything in FOLDER instead of the data folder\n"
      "\n"
      "The data folder is FOLDER of --data-dir; else, when a file portable.txt sits beside the\n"
      "launcher, the folder user beside it (portable mode); else %s.\n"
      "One launcher runs per data folder: starting a second one brings the first one's window to the\n"
      "front, and prepare, build, play and soundtrack export refuse while another launcher holds the\n"
      "folder; inspect, verify, soundtrack list and states still run.\n"
      "\n"
      "Environment: XDG_DATA_HOME (data folder), LUMO_REPO (developer build), LUMO_DEBUG (diagnostics).\n",
      kDefaultDataFolder);
}

// Takes --data-dir FOLDER (or --data-dir=FOLDER) out of the arguments, wherever it stands: it applies
// to the window and to every command alike. False after a usage error, already reported.
bool take_data_dir(std::vector<std::string>& args) {
  constexpr std::string_view kOption = "--data-dir";
  for (std::size_t i = 1; i < args.size(); ++i) {
    std::string folder;
    std::size_t taken = 1;
    if (args[i] == kOption) {
      if (i + 1 >= args.size() || args[i + 1].empty()) {
        std::fprintf(stderr, "lumo-launcher: --data-dir needs a FOLDER (see --help)\n");
        return false;
      }
      folder = args[i + 1];
      taken = 2;
    } else if (args[i].starts_with("--data-dir=")) {
      folder = args[i].substr(kOption.size() + 1);
      if (folder.empty()) {
        std::fprintf(stderr, "lumo-launcher: --data-dir needs a FOLDER (see --help)\n");
        return false;
      }
    } else {
      continue;
    }
    lumo::core::set_data_folder_override(lumo::platform::path_from_utf8(folder));
    args.erase(args.begin() + static_cast<std::ptrdiff_t>(i), args.begin() + static_cast<std::ptrdiff_t>(i + taken));
    --i;
  }
  return true;
}

// A second launcher on a held data folder: the first one comes forward, or the player is told.
int hand_over(bool no_window) {
  auto handover = lumo::app::hand_over_to_holder();
  if (!handover) {
    lumo::platform::debug_log("instance: no handover: " + handover.error());
  } else if (handover->shown) {
    return 0;
  } else if (no_window && !handover->url.empty()) {
    // The same first line a launcher of its own would print: the caller opens that page.
    std::cout << handover->url << std::endl;
    return 0;
  }
  std::fprintf(stderr, "%s\n", lumo::app::kAlreadyRunning);
  return 1;
}

// The release constants this launcher was built with, so a report names exactly what it accepts.
void print_version() {
  std::printf("%s %s\n", lumo::core::kProductName, lumo::core::kVersion);
  for (const auto& r : lumo::game::releases()) {
    std::printf("Release: %s (%s), main.dol SHA-256 %s\n", r.disc_id.c_str(), r.region.c_str(), r.main_dol_sha256.c_str());
  }
  std::printf("Builder identity: revision %s, digest %s\n", lumo::builder::identity().revision.c_str(),
              lumo::builder::identity_digest().c_str());
}

}  // namespace

int main(int argc, char** argv) {
  // Arguments as UTF-8 on every system (paths given on a Windows command line included); `args`
  // owns the text that `argv` now points at.
  std::vector<std::string> args = lumo::platform::utf8_arguments(argc, argv);
  std::vector<char*> pointers;
  if (!take_data_dir(args)) return 2;
  for (auto& a : args) pointers.push_back(a.data());
  pointers.push_back(nullptr);
  argc = static_cast<int>(args.size());
  argv = pointers.data();

  if (argc >= 2 && lumo::app::is_subcommand(argv[1])) {
    const int code = lumo::app::run_subcommand(argc, argv, print_help);
    std::fflush(nullptr);
    return code;
  }
  // A word where a command goes is a command's name mistyped, never an option of the window.
  if (argc >= 2 && !std::string_view(argv[1]).starts_with("-")) return lumo::app::unknown_command(argv[1]);
  bool no_window = false;
  std::string script_folder;
  bool virtual_gamepads = false;
  std::string page_script_file;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      print_help();
      return 0;
    }
    if (arg == "--version") {
      print_version();
      return 0;
    }
    if (arg == "--no-window") {
      no_window = true;
    } else if (arg.rfind("--scripted-dialogs=", 0) == 0) {
      script_folder = arg.substr(std::strlen("--scripted-dialogs="));
    } else if (arg.rfind("--page-script=", 0) == 0) {
      page_script_file = arg.substr(std::strlen("--page-script="));
    } else if (arg == "--virtual-gamepads") {
      virtual_gamepads = true;
    } else if (!arg.starts_with("-")) {
      std::fprintf(stderr, "lumo-launcher: unexpected argument '%s'. See 'lumo-launcher --help'.\n", arg.c_str());
      return lumo::app::kExitUsage;
    } else {
      return lumo::app::unknown_option(arg, kWindowOptions);
    }
  }

  std::string page_script;
  if (!page_script_file.empty()) {
#ifdef _WIN32
    // The Windows window is an Edge application window in a process of its own; nothing can be
    // run inside its page from here.
    std::fprintf(stderr, "lumo-launcher: --page-script is not available on Windows\n");
    return 2;
#endif
    if (no_window) {
      std::fprintf(stderr, "lumo-launcher: --page-script needs the window\n");
      return 2;
    }
    auto text = lumo::platform::read_file(page_script_file);
    if (!text) {
      std::fprintf(stderr, "lumo-launcher: %s\n", text.error().c_str());
      return 2;
    }
    page_script = std::move(*text);
  }

  // Before anything reads the settings: another launcher on this folder keeps it.
  if (auto claim = lumo::app::claim_data_folder(); !claim) {
    std::fprintf(stderr, "%s\n", claim.error().c_str());
    return 1;
  } else if (*claim == lumo::app::Claim::taken_elsewhere) {
    return hand_over(no_window);
  }

  // The headless mode runs until it is told to stop; the order is taken before any thread starts.
  std::optional<lumo::platform::StopRequests> stop_requests;
  if (no_window) stop_requests.emplace();
#ifndef _WIN32
  std::signal(SIGPIPE, SIG_IGN);
#endif

  // Start-up order: the pad list and capture slot first, then the window shell, then the setup step.
  auto pads = std::make_shared<lumo::core::PadList>();
  auto capture = std::make_shared<lumo::core::CaptureSlot>();
  auto virtual_pads = virtual_gamepads ? std::make_shared<lumo::gamepad::VirtualPadInbox>() : nullptr;
  // Filled once the launcher exists; presses before then go nowhere.
  auto nav = std::make_shared<lumo::gamepad::NavOutlet>();
  lumo::gamepad::GamepadThread gamepads(pads, capture, virtual_pads, nav);

  if (!no_window) {
    if (auto ok = lumo::platform::init_window_toolkit(argc, argv); !ok) {
      lumo::platform::debug_log("window: " + ok.error());
      std::fprintf(stderr, "%s\n", kRunFailure);
      return 1;
    }
  }

  // Checking a builder hashes its inputs; done once in the background, the first get_state finds
  // the answer remembered.
  auto commands = lumo::app::build_command_table();
  if (virtual_pads) lumo::app::add_virtual_gamepad_commands(commands, virtual_pads);
  lumo::app::Launcher launcher(std::move(commands), pads, capture,
                               [] { (void)lumo::builder::find_native_builder(); });
  nav->with([&](auto& sink) { sink = launcher.gamepad_nav_sink(); });
  if (!script_folder.empty()) {
    auto scripted = lumo::platform::ScriptedDialogs::load(script_folder);
    if (!scripted) {
      std::fprintf(stderr, "lumo-launcher: %s\n", scripted.error().c_str());
      return 2;
    }
    launcher.bridge_dialogs(std::shared_ptr<lumo::platform::DialogProvider>(std::move(*scripted)));
  } else if (!no_window) {
    launcher.bridge_dialogs(lumo::platform::make_window_dialogs(lumo::core::kWindowTitle, LUMO_DISC_FOLDER));
  }
  auto present = no_window ? std::function<bool()>([] { return false; }) : std::function<bool()>(lumo::platform::present_window);
  if (auto started = launcher.start_bridge(std::move(present)); !started) {
    lumo::platform::debug_log("bridge: " + started.error());
    std::fprintf(stderr, "%s\n", kRunFailure);
    return 1;
  }
  lumo::app::publish_handover(launcher.bridge().port(), launcher.handover_secret());

  if (no_window) {
    std::cout << launcher.bridge().start_url() << std::endl;
    stop_requests->wait();
    launcher.stop();
    return 0;
  }

  lumo::platform::WindowOptions options{lumo::core::kWindowTitle, lumo::core::kWindowWidth,
                                        lumo::core::kWindowHeight, lumo::core::kWindowMinWidth,
                                        lumo::core::kWindowMinHeight, launcher.bridge().start_url(),
                                        std::move(page_script), lumo::core::data_folder()};
  auto ran = lumo::platform::run_window(options);
  if (!ran) {
    lumo::platform::debug_log("window: " + ran.error());
    std::fprintf(stderr, "%s\n", kRunFailure);
  }
  // Closing the window ends the process at once: a call still waiting on a dialog that went away
  // with the window must not keep it alive, and every file the launcher writes is replaced
  // atomically or staged, so nothing is left half-written.
  std::fflush(nullptr);
  std::_Exit(ran ? 0 : 1);
}
