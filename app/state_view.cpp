/*
 * Collects settings, game, runtime, builder and activity status into one JSON object, doing the
 * lookups first and then writing the members in sequence.
 */
#include "app/state_view.hpp"

#include "builder/pack.hpp"
#include "builder/runtime.hpp"
#include "core/data_folder.hpp"
#include "core/product.hpp"
#include "game/game_folder.hpp"
#include "platform/folders.hpp"

namespace lumo::app {

core::ordered_json state_view(core::LauncherState& state) {
  // One local copy feeds settings, runtime_ready and runtime_label, so these three members
  // describe the same settings even if a change arrives during the call.
  core::Settings settings = state.settings.copy();
  bool running = state.game->running();
  const auto& release = game::active_release();
  bool ready = game::game_ready(release);
  auto game_dir = game::game_folder(release).root();
  auto data_dir = core::data_folder();
  bool runtime_ready = builder::runtime_ready(settings);
  auto runtime_label = builder::runtime_label(settings);
  bool builder_available = builder::find_native_builder().has_value();
  // Read separately from running above, with no lock held across both, so the two flags may
  // reflect slightly different moments.
  bool building = state.activities->active(core::Activity::Building);

  // An ordered_json object keeps insertion order, so moving an assignment below reorders the
  // output.
  core::ordered_json view = core::ordered_json::object();
  view["settings"] = core::settings_to_json(settings);
  view["data_dir"] = platform::display_text(data_dir);
  view["game_ready"] = ready;
  view["game_dir"] = platform::display_text(game_dir);
  view["runtime_embedded"] = false;
  view["runtime_ready"] = runtime_ready;
  view["runtime_label"] = runtime_label;
  view["builder_available"] = builder_available;
  view["builder_pack_downloadable"] = builder::builder_pack_downloadable();
  view["building"] = building;
  view["running"] = running;
  view["version"] = core::kVersion;
  return view;
}

}  // namespace lumo::app
