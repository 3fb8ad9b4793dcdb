#include "app/state_view.hpp"

#include <algorithm>

#include "core/data_folder.hpp"
#include "core/identity.hpp"
#include "game/game_folder.hpp"
#include "platform/folders.hpp"

namespace lumo::app {

namespace {

// Component-by-component containment, on the lexical form of both paths.
bool is_inside(const std::filesystem::path& path, const std::filesystem::path& folder) {
  auto p = path.lexically_normal();
  auto f = folder.lexically_normal();
  auto pi = p.begin();
  for (auto fi = f.begin(); fi != f.end(); ++fi) {
    if (fi->empty()) continue;  // trailing separator
    if (pi == p.end() || *pi != *fi) return false;
    ++pi;
  }
  return pi != p.end();
}

struct Runtime {
  bool ready;
  const char* label;
};

Runtime runtime_readiness(const core::Settings& s, const std::filesystem::path& data_dir) {
  if (!s.runtime_override) return {false, "no runtime embedded"};
  std::filesystem::path exe(*s.runtime_override);
  if (is_inside(exe, data_dir / "builds")) {
    // Builds made from the disc are trusted only after the build check, which needs the
    // builder identity; until that exists no such build counts as ready.
    return {false, "built from your disc"};
  }
  std::error_code ec;
  return {std::filesystem::exists(exe, ec), "custom runtime"};
}

}  // namespace

core::ordered_json state_view(core::LauncherState& state) {
  core::Settings settings = state.settings.copy();
  bool running = state.game->running();
  bool ready = game::game_ready();
  auto game_dir = game::game_folder();
  auto data_dir = core::data_folder();
  auto runtime = runtime_readiness(settings, data_dir);
  bool builder_available = false;
  bool building = state.activities->active(core::Activity::Building);

  core::ordered_json view = core::ordered_json::object();
  view["settings"] = core::settings_to_json(settings);
  view["data_dir"] = platform::display_text(data_dir);
  view["game_ready"] = ready;
  view["game_dir"] = platform::display_text(game_dir);
  view["runtime_embedded"] = false;
  view["runtime_ready"] = runtime.ready;
  view["runtime_label"] = runtime.label;
  view["builder_available"] = builder_available;
  view["builder_pack_downloadable"] = false;
  view["building"] = building;
  view["running"] = running;
  view["version"] = core::kVersion;
  return view;
}

}  // namespace lumo::app
