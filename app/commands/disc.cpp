// The disc and the prepared game: inspection, preparation, reset and the title logo.
#include "app/commands.hpp"
#include "builder/runtime.hpp"
#include "content/episodes.hpp"
#include "formats/logo.hpp"
#include "game/game_folder.hpp"
#include "game/inspect.hpp"
#include "game/prepare.hpp"
#include "game/verify.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"

namespace lumo::app {

namespace {

std::expected<core::Bytes, std::string> get_logo() {
  if (!game::game_ready()) return std::unexpected(std::string("The game is not prepared yet."));
  const auto folder = game::game_folder();
  if (auto ensured = formats::ensure_launcher_logo(folder.archive(), folder.logo()); !ensured) {
    return std::unexpected(ensured.error());
  }
  auto png = platform::read_file(folder.logo());
  if (!png) return std::unexpected(std::string("No composed logo yet."));
  return core::Bytes(png->begin(), png->end());
}

std::expected<std::optional<game::IsoInfo>, std::string> pick_iso(core::CommandContext& ctx) {
  static const std::vector<platform::FileFilter> filters = {
      {"Wii disc images", {"iso", "wbfs", "rvz", "wia", "ciso", "gcz", "nfs"}}};
  auto chosen = ctx.state.dialogs->open_file(filters);
  if (!chosen) return std::unexpected(chosen.error());
  if (!*chosen) return std::nullopt;
  auto info = ctx.blocking.run([&] { return game::inspect_disc(**chosen); });
  if (!info) return std::unexpected(info.error());
  return std::optional(std::move(*info));
}

// An area start patches the frontend in the game folder until the next normal start; the check
// names that instead of reporting its restore record as a stray file.
game::LauncherChanges launcher_changes() {
  const auto folder = game::game_folder();
  const auto archive = folder.archive();
  const auto record = content::restore_record_path(archive);
  std::error_code ec;
  if (!std::filesystem::exists(record, ec)) return {};
  return {{record.lexically_relative(folder.root()).generic_string()},
          {{archive.lexically_relative(folder.root()).generic_string(),
            "patched for an area start; the next start without one puts it back"}}};
}

// A build already made from this disc becomes the runtime again, as the preparation's last step;
// a failed save is ignored, as the preparation itself succeeded.
void adopt_current_build(core::LauncherState& state) {
  const auto before = state.settings.copy().runtime_override;
  const auto build = builder::build_to_adopt(before, game::active_release().main_dol_sha256);
  if (!build) return;
  (void)state.settings.update([&](core::Settings& next) -> std::expected<void, std::string> {
    // A runtime chosen meanwhile stands, and nothing is written.
    if (next.runtime_override != before) return std::unexpected(std::string("Another runtime was chosen meanwhile."));
    next.runtime_override = platform::display_text(*build);
    return {};
  });
}

}  // namespace

void add_disc_commands(core::CommandTable& t) {
  using core::Runs;
  t.command("pick_iso", Runs::Task).run(pick_iso);
  t.command("inspect_iso", Runs::Blocking).arg<std::string>("path").run([](core::CommandContext&, auto path) {
    return game::inspect_disc(platform::path_from_utf8(path));
  });
  t.command("prepare_game", Runs::Blocking).arg<std::string>("iso").run([](core::CommandContext& ctx, auto iso) {
    auto prepared = game::prepare_game(ctx.state, platform::path_from_utf8(iso));
    if (prepared) adopt_current_build(ctx.state);
    return prepared;
  });
  t.command("reset_game_files", Runs::CommandThread).run([](core::CommandContext& ctx) {
    return game::reset_game_files(ctx.state);
  });
  t.command("verify_game_files", Runs::Blocking).run([](core::CommandContext& ctx) {
    return game::verify_game_files(ctx.state, launcher_changes());
  });
  t.command("get_logo", Runs::Blocking).run([](core::CommandContext&) { return get_logo(); });
}

}  // namespace lumo::app
