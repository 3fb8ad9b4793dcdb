#include "core/data_folder.hpp"

#include "core/guarded.hpp"
#include "core/identity.hpp"
#include "platform/folders.hpp"

namespace lumo::core {

std::filesystem::path data_folder() {
  auto root = platform::user_data_root();
  std::filesystem::path folder = root ? *root / kBundleId : std::filesystem::path(".");
  // Created once per location rather than checked on every call: most commands ask for it
  // several times.
  static Guarded<std::filesystem::path> created;
  if (created.copy() == folder) return folder;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (!ec) created.with([&](auto& f) { f = folder; });
  return folder;
}

std::filesystem::path profile_folder() { return data_folder() / "profile"; }
std::filesystem::path save_state_folder() { return profile_folder() / "savestates"; }
std::filesystem::path settings_file() { return data_folder() / "settings.json"; }

}  // namespace lumo::core
