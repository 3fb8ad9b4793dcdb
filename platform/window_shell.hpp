#pragma once
#include <expected>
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
};

// Starts the desktop toolkit on the calling (main) thread. Fails when there is no display.
std::expected<void, std::string> init_window_toolkit(int& argc, char**& argv);

// Native dialogs shown over the launcher window; callable from any thread but the window's own.
std::shared_ptr<DialogProvider> make_window_dialogs();

// Opens the one window with a web view on `url` and runs until the window is closed.
std::expected<void, std::string> run_window(const WindowOptions& options);

}  // namespace lumo::platform
