#include "game/prepare.hpp"

#include "core/events.hpp"
#include "core/throttle.hpp"
#include "disc/extract.hpp"
#include "formats/logo.hpp"
#include "game/game_folder.hpp"
#include "game/inspect.hpp"
#include "platform/file_io.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/sha256.hpp"
#include "platform/text.hpp"

namespace lumo::game {

namespace {

// Room beyond the disc's files and system files for the title art and the file system's own
// bookkeeping.
constexpr std::uint64_t kFreeSpaceMargin = 512ull << 10;

void remove_tree(const std::filesystem::path& p) {
  std::error_code ignored;
  std::filesystem::remove_all(p, ignored);
}

// Deletes a game folder so that a crash half-way can never leave something that passes as ready:
// the ready marker goes first.
void remove_game_folder(const GameFolder& folder) {
  std::error_code ignored;
  std::filesystem::remove(folder.ready_marker(), ignored);
  std::filesystem::remove_all(folder.root(), ignored);
}

std::span<const unsigned char> bytes_of(std::string_view s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

// Steps that write into the staging folder, on the disc opened once for this preparation.
std::expected<void, std::string> extract(core::LauncherState& state, OpenedRelease& image, const GameFolder& staging) {
  const ReleaseRecord& release = *image.release;
  const std::string list = supported_release_text();
  const std::string id(reinterpret_cast<const char*>(image.disc.header().data()), 6);
  if (id != release.disc_id) {
    const std::string shown = platform::is_valid_utf8(id) ? platform::printable_text(id) : std::string("[invalid]");
    return std::unexpected("Disc ID " + shown + " is not " + list);
  }
  auto contents = image.read_contents();
  if (!contents) return std::unexpected(contents.error());
  const auto& sys = contents->sys;

  const std::string digest = platform::sha256_hex(sys.dol);
  if (digest != release.main_dol_sha256) {
    return std::unexpected("This disc's main.dol does not match the supported " + release.region + " release (disc " +
                           digest.substr(0, 12) + "..., expected " + release.main_dol_sha256.substr(0, 12) +
                           "...). Use a clean " + release.disc_id + " dump.");
  }

  std::uint64_t system_bytes = 0;
  for (const auto& [name, bytes] : disc::system_file_parts(sys)) {
    if (auto w = disc::write_new_file(staging.system_files() / name, bytes); !w) return w;
    system_bytes += bytes.size();
  }

  if (!contents->table) return std::unexpected(contents->table.error());
  const auto& table = *contents->table;
  // Found out now rather than after most of an hour of copying; the earlier game stays until the copy
  // is whole, so both must fit.
  const std::uint64_t needed = disc::total_file_bytes(table) + system_bytes + kFreeSpaceMargin;
  const auto games = staging.root().parent_path();
  if (const auto free = platform::free_bytes(games); free && *free < needed) {
    return std::unexpected("There is not enough free space for the game files in " + platform::display_text(games) +
                           ": they need " + platform::page_size_text(needed) + " and " +
                           platform::page_size_text(*free) + " are free.");
  }
  core::Throttle throttle;
  auto progress = [&](std::uint64_t done, std::uint64_t total, const std::string& file) {
    if (throttle.due()) {
      core::emit_event(state, core::events::PrepareProgress{done, total, platform::printable_text(file), "extract"});
    }
  };
  if (auto r = disc::extract_files(*contents->volume, table, staging.files(), progress); !r) return r;
  const std::uint64_t total = disc::total_file_bytes(table);
  core::emit_event(state, core::events::PrepareProgress{total, total, "", "finish"});

  // Everything written so far reaches the disk before the ready marker can vouch for it.
  if (auto f = platform::flush_file_system(staging.root()); !f) return f;
  if (auto w = disc::write_new_file(staging.ready_marker(), bytes_of(digest)); !w) return w;
  if (auto logo = formats::compose_launcher_logo(staging.archive(), staging.logo()); !logo) return logo;
  // Last: a preparation killed after this point left a complete, checked copy, which the next start
  // publishes.
  if (auto w = platform::write_file_synced(staging.staging_complete(), release.disc_id); !w) return w;
  return platform::flush_file_system(staging.root());
}

// Replaces the game folder with a complete staging folder.
std::expected<void, std::string> publish(const GameFolder& staging, const GameFolder& game, const std::string& disc_id) {
  remove_game_folder(game);
  const auto parent = game.root().parent_path();
  std::error_code ec;
  std::filesystem::create_directories(parent, ec);
  if (!ec) std::filesystem::rename(staging.root(), game.root(), ec);
  if (ec) {
    remove_tree(staging.root());
    return std::unexpected(platform::error_text(ec));
  }
  std::filesystem::remove(game.staging_complete(), ec);
  if (auto synced = platform::sync_folder(parent); !synced) return synced;
  (void)platform::write_file_atomic(game.title_art_version(), "4");
  return platform::write_file_atomic(active_release_file(), disc_id);
}

std::expected<void, std::string> run_preparation(core::LauncherState& state, const std::filesystem::path& iso) {
  auto image = open_release(iso);
  if (!image) return std::unexpected("Could not read this disc image: " + image.error());
  if (image->release == nullptr) return std::unexpected("This disc is not " + supported_release_text() + ".");

  const auto game = game_folder();
  const auto staging = game.staging();
  remove_tree(staging.root());
  // No partial copy survives a failure, a thrown one included.
  struct StagingGuard {
    const std::filesystem::path& folder;
    bool keep = false;
    ~StagingGuard() {
      if (!keep) remove_tree(folder);
    }
  } guard{staging.root()};
  if (auto r = extract(state, *image, staging); !r) return r;
  guard.keep = true;
  if (auto published = publish(staging, game, image->release->disc_id); !published) return published;
  // Pointing the runtime at a matching build needs the builder identity, which this launcher
  // does not carry yet; the setting is left alone.
  return {};
}

}  // namespace

StagingOutcome recover_staging() {
  StagingOutcome outcome = StagingOutcome::none;
  for (const auto& release : releases()) {
    const auto game = game_folder(release);
    const auto staging = game.staging();
    std::error_code ec;
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(staging.root(), ec))) continue;
    auto marker = platform::read_file(staging.staging_complete());
    const bool complete = marker && platform::trim(*marker) == release.disc_id;
    if (!complete || game_ready(release)) {
      remove_tree(staging.root());
      outcome = StagingOutcome::removed;
      continue;
    }
    outcome = publish(staging, game, release.disc_id) ? StagingOutcome::published : StagingOutcome::removed;
  }
  return outcome;
}

std::expected<void, std::string> prepare_game(core::LauncherState& state, const std::filesystem::path& iso) {
  if (state.activities->active(core::Activity::Building)) {
    return std::unexpected(std::string("Wait for the runtime build to finish before preparing another disc."));
  }
  auto lease = state.activities->try_take(core::Activity::Preparing);
  if (!lease) return std::unexpected(std::string("Already preparing"));
  return run_preparation(state, iso);
}

std::expected<void, std::string> reset_game_files(core::LauncherState& state) {
  if (state.activities->active(core::Activity::Building)) {
    return std::unexpected(std::string("Wait for the runtime build to finish before resetting game files."));
  }
  if (state.game->holds_process()) return std::unexpected(std::string("Close the game first."));
  std::error_code ec;
  const auto folder = game_folder();
  std::filesystem::remove(folder.ready_marker(), ec);
  ec.clear();
  std::filesystem::remove_all(folder.root(), ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(platform::error_text(ec));
  return {};
}

}  // namespace lumo::game
