#include "platform/open_folder.hpp"

#include "platform/subprocess.hpp"

namespace lumo::platform {

std::expected<void, std::string> open_in_file_browser(const std::filesystem::path& folder) {
#ifdef _WIN32
  // Arguments travel as UTF-8 and become UTF-16 again on the child's command line.
  const auto text = folder.u8string();
  return spawn_detached(SpawnOptions{.program = "explorer", .args = {std::string(text.begin(), text.end())}});
#else
  return spawn_detached(SpawnOptions{.program = "xdg-open", .args = {folder.string()}});
#endif
}

}  // namespace lumo::platform
