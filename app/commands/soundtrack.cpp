// The soundtrack: the track list, one track as WAV bytes, and exporting tracks to a folder.
#include "app/commands.hpp"
#include "content/soundtrack.hpp"
#include "game/game_folder.hpp"

namespace lumo::app {

// Each command checks that the game is prepared before it touches the game folder, so the page
// gets a readable message instead of a file error.
void add_soundtrack_commands(core::CommandTable& t) {
  using core::Runs;
  t.command("list_soundtrack", Runs::Blocking).run([](core::CommandContext&) -> core::Outcome {
    if (!game::game_ready()) return std::unexpected(std::string(content::kSoundtrackNotReady));
    auto tracks = content::list_soundtrack(game::game_folder());
    if (!tracks) return std::unexpected(tracks.error());
    // Created as an array from the start, so a soundtrack without tracks answers [] and not null.
    core::ordered_json list = core::ordered_json::array();
    for (const auto& track : *tracks) list.push_back(content::to_json(track));
    return core::Reply(std::move(list));
  });
  // A success holds Bytes, which to_bridge_reply sends unchanged as a binary body instead of JSON.
  t.command("get_track_wav", Runs::Blocking).arg<std::uint32_t>("id").run([](core::CommandContext&, auto id) {
    // The type is spelled out because both returns of the lambda must deduce the same one.
    if (!game::game_ready()) return std::expected<core::Bytes, std::string>(std::unexpected(content::kTrackNotReady));
    return content::track_wav(game::game_folder(), id);
  });
  t.command("export_tracks", Runs::Blocking)
      .arg<std::vector<std::uint32_t>>("ids")
      .run([](core::CommandContext& ctx, auto ids) {
        using Result = std::expected<std::optional<std::uint64_t>, std::string>;
        if (!game::game_ready()) return Result(std::unexpected(content::kTrackNotReady));
        return content::export_tracks(ctx.state, game::game_folder(), ids);
      });
}

}  // namespace lumo::app
