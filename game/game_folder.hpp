#pragma once
#include <filesystem>
#include <string>
#include <string_view>

#include "game/release.hpp"

namespace lumo::game {

// Where everything lies in a game folder: the disc's files as preparation copies them and what the
// launcher adds beside them. A staging folder has the same layout while it is filled.
class GameFolder {
 public:
  // Relative names, for messages and reports that name a file of the folder.
  static constexpr std::string_view kSystemFolder = "sys";
  static constexpr std::string_view kFilesFolder = "files";
  static constexpr std::string_view kReadyMarker = ".pogo-launcher-ready";
  // Added to a game folder's path for its staging folder.
  static constexpr std::string_view kStagingSuffix = ".partial";

  explicit GameFolder(std::filesystem::path root) : root_(std::move(root)) {}

  const std::filesystem::path& root() const { return root_; }
  // sys/: the partition's system files (boot.bin, bi2.bin, apploader.img, fst.bin, main.dol).
  std::filesystem::path system_files() const { return root_ / kSystemFolder; }
  std::filesystem::path main_dol() const { return system_files() / "main.dol"; }
  // files/: the disc's file system.
  std::filesystem::path files() const { return root_ / kFilesFolder; }
  // files/default.rcf, the game's main resource archive.
  std::filesystem::path archive() const { return archive("default"); }
  // files/<name>.rcf, another of the disc's archives (sound, the languages).
  std::filesystem::path archive(std::string_view name) const { return files() / (std::string(name) + ".rcf"); }
  // The main.dol digest the folder was prepared for.
  std::filesystem::path ready_marker() const { return root_ / kReadyMarker; }
  // .title-art/ and the launcher logo in it, composed from the game's title textures.
  std::filesystem::path title_art() const { return root_ / ".title-art"; }
  std::filesystem::path logo() const { return title_art() / "logo.png"; }
  // Which way of composing the logo made it.
  std::filesystem::path title_art_version() const { return root_ / ".title-art-version"; }
  // Written last into a staging folder once everything in it is on the disk; holds the disc ID.
  std::filesystem::path staging_complete() const { return root_ / ".lumo-staging-complete"; }
  // The staging folder beside this one.
  GameFolder staging() const {
    auto p = root_;
    p += kStagingSuffix;
    return GameFolder(std::move(p));
  }

 private:
  std::filesystem::path root_;
};

// game/ in the data folder: the game folders and the active-release file.
std::filesystem::path games_folder();
// game/active-release: the disc ID of the prepared release.
std::filesystem::path active_release_file();
// A folder of games_folder() named as a staging folder is.
bool is_staging_folder(const std::filesystem::path& folder);

// The release named by game/active-release; the first record when that is missing or unknown.
const ReleaseRecord& active_release();

// game/<active disc ID> in the data folder.
GameFolder game_folder();
// The same for a release already looked up, so a caller asking several things reads it once.
GameFolder game_folder(const ReleaseRecord& release);

// Ready when sys/main.dol exists and the ready marker, trimmed, equals the release's digest.
bool game_ready();
bool game_ready(const ReleaseRecord& release);

}  // namespace lumo::game
