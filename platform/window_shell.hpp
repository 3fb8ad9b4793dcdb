#pragma once
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/dialogs.hpp"

namespace lumo::platform {

struct WindowOptions {
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  std::string url;
  // Test only: script run in the page once its first load finishes (--page-script).
  std::string page_script;
  // The launcher's data folder; on Windows the Edge window keeps its browser profile below it.
  std::filesystem::path data_folder;
};

// On Linux the desktop toolkit lives in a module beside the launcher (lumo-window), loaded only
// when a window is wanted, so a launcher without a window never loads it. These calls load it on
// first use. On Windows the window is a Microsoft Edge application window in a process of its own,
// and there is no module.

// Starts the desktop toolkit on the calling (main) thread. Fails when there is no display or the
// module cannot be loaded. Nothing to start on Windows.
std::expected<void, std::string> init_window_toolkit(int& argc, char**& argv);

// Native dialogs shown over the launcher window; callable from any thread but the window's own.
// `caption` titles message boxes where the system shows them apart from the window (Windows). The
// file dialog opens in `disc_folder` when that exists (Linux), else where the system likes.
std::shared_ptr<DialogProvider> make_window_dialogs(const std::string& caption, const std::filesystem::path& disc_folder = {});

// Opens the one window with a web view on `url` and runs until the window is closed.
std::expected<void, std::string> run_window(const WindowOptions& options);

// Brings the open window to the front, from any thread, without waiting for it; false when there
// is no window to bring.
bool present_window();

// What the module hands out, by the one C symbol kWindowEntry.
struct WindowToolkit {
  std::expected<void, std::string> (*init)(int& argc, char**& argv);
  std::shared_ptr<DialogProvider> (*dialogs)(const std::filesystem::path& disc_folder);
  std::expected<void, std::string> (*run)(const WindowOptions& options);
  bool (*present)();
};
inline constexpr const char* kWindowEntry = "lumo_window_toolkit";

}  // namespace lumo::platform
