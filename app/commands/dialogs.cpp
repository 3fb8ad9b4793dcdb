// Native dialogs for the page's alert and confirm and its file choices. They wait for the user,
// so they run as tasks and never hold the command thread.
#include "app/commands.hpp"
#include "platform/folders.hpp"

namespace lumo::app {

namespace {

std::expected<std::optional<std::string>, std::string> chosen_path(
    std::expected<std::optional<std::filesystem::path>, std::string> chosen) {
  if (!chosen) return std::unexpected(chosen.error());
  if (!*chosen) return std::nullopt;
  return platform::display_text(**chosen);
}

}  // namespace

void add_dialog_commands(core::CommandTable& t) {
  using core::Runs;
  t.command("dialog_message", Runs::Task).arg<std::string>("text").run([](core::CommandContext& ctx, auto text) {
    return ctx.state.dialogs->message(text);
  });
  t.command("dialog_confirm", Runs::Task).arg<std::string>("text").run([](core::CommandContext& ctx, auto text) {
    return ctx.state.dialogs->confirm(text);
  });
  t.command("dialog_open_file", Runs::Task)
      .arg<std::optional<std::vector<platform::FileFilter>>>("filters")
      .run([](core::CommandContext& ctx, auto filters) {
        return chosen_path(ctx.state.dialogs->open_file(filters.value_or(std::vector<platform::FileFilter>{})));
      });
  t.command("dialog_pick_folder", Runs::Task).run([](core::CommandContext& ctx) {
    return chosen_path(ctx.state.dialogs->pick_folder());
  });
}

}  // namespace lumo::app
