#include "platform/open_folder.hpp"

#include "platform/subprocess.hpp"

namespace lumo::platform {

std::expected<void, std::string> open_in_file_browser(const std::filesystem::path& folder) {
  return spawn_detached(SpawnOptions{.program = "xdg-open", .args = {folder.string()}});
}

}  // namespace lumo::platform
