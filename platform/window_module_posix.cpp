// The Linux side of the window: the desktop toolkit lives in a module (lumo-window) loaded on first use.
#include "platform/window_shell.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>

namespace lumo::platform {

namespace {

struct Loaded {
  const WindowToolkit* toolkit = nullptr;
  std::string error;
};

// The module sits beside the launcher's own executable, wherever that was started from.
Loaded load_module() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {nullptr, "could not find the launcher's own folder: " + ec.message()};
  const auto module = exe.parent_path() / LUMO_WINDOW_MODULE;
  // Never unloaded: the toolkit keeps threads and callbacks for the life of the process.
  void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return {nullptr, std::string("could not load the window module: ") + ::dlerror()};
  using Entry = const WindowToolkit* (*)();
  auto entry = reinterpret_cast<Entry>(::dlsym(handle, kWindowEntry));
  if (entry == nullptr) return {nullptr, std::string("the window module has no entry: ") + module.string()};
  return {entry(), {}};
}

const Loaded& loaded() {
  static const Loaded once = load_module();
  return once;
}

}  // namespace

std::expected<void, std::string> init_window_toolkit(int& argc, char**& argv) {
  if (loaded().toolkit == nullptr) return std::unexpected(loaded().error);
  return loaded().toolkit->init(argc, argv);
}

std::shared_ptr<DialogProvider> make_window_dialogs(const std::string&, const std::filesystem::path& disc_folder) {
  if (loaded().toolkit == nullptr) return std::make_shared<NoDialogs>();
  return loaded().toolkit->dialogs(disc_folder);
}

std::expected<void, std::string> run_window(const WindowOptions& options) {
  if (loaded().toolkit == nullptr) return std::unexpected(loaded().error);
  return loaded().toolkit->run(options);
}

bool present_window() { return loaded().toolkit != nullptr && loaded().toolkit->present(); }

}  // namespace lumo::platform

