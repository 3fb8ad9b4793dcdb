// The game's content: save states and episodes.
#include "app/commands.hpp"
#include "content/episodes.hpp"
#include "content/save_states.hpp"
#include "core/data_folder.hpp"
#include "game/game_folder.hpp"

namespace lumo::app {

void add_content_commands(core::CommandTable& t) {
  using core::Runs;
  // Reading the states goes through `blocking`, and the list is built once that has returned.
  t.command("list_states", Runs::Task).run([](core::CommandContext& ctx) {
    auto states =
        ctx.blocking.run([] { return content::list_states(core::profile_folder().save_states(), game::game_folder()); });
    // Made an array from the start: with no save states the page gets `[]`, where a default JSON
    // value would be `null`.
    core::ordered_json list = core::ordered_json::array();
    for (const auto& s : states) list.push_back(content::to_json(s));
    return list;
  });
  t.command("delete_state", Runs::CommandThread).arg<std::string>("id").run([](core::CommandContext&, auto id) {
    return content::delete_state(core::profile_folder().save_states(), id);
  });
  using Listing = std::expected<core::ordered_json, std::string>;
  // The return type is written out because the error and the list are returned as different types,
  // which a lambda cannot deduce by itself. An unreadable archive therefore answers with its
  // error, not with an empty list.
  t.command("list_chapters", Runs::CommandThread).run([](core::CommandContext&) -> Listing {
    auto chapters = content::list_chapters(game::game_folder().archive());
    if (!chapters) return std::unexpected(chapters.error());
    core::ordered_json list = core::ordered_json::array();
    for (const auto& c : *chapters) list.push_back(content::to_json(c));
    return list;
  });
}

}  // namespace lumo::app
