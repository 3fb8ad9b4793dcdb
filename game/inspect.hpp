#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "disc/filesystem.hpp"
#include "disc/volume.hpp"
#include "game/release.hpp"

namespace lumo::game {

// What inspection tells the page about a disc image.
struct IsoInfo {
  std::string path;
  std::string game_id;
  std::string title;
  std::string format;
  std::uint64_t size = 0;
  bool is_wii = false;
  bool supported = false;
  std::string message;
};

nlohmann::ordered_json to_json(const IsoInfo& info);

// Reads an image's header and decides whether it is the supported release.
std::expected<IsoInfo, std::string> inspect_disc(const std::filesystem::path& image);

// The data partition of an opened disc: its system files and its file-system table. The volume
// reads through the disc, which must outlive it.
struct DiscContents {
  std::unique_ptr<disc::Volume> volume;
  disc::SystemFiles sys;
  // Kept as a result: preparation checks main.dol before it goes by the table.
  std::expected<std::vector<disc::FstEntry>, std::string> table;
};

// An image opened once, with what inspection learned from its header.
struct OpenedRelease {
  disc::Disc disc;
  IsoInfo info;
  const ReleaseRecord* release = nullptr;  // the supported release the disc is; null for any other disc

  // Opens the data partition (with the common key when it is encrypted) and reads its system files
  // and table. Inspection never needs it, so only preparing and verifying pay for the reads.
  std::expected<DiscContents, std::string> read_contents();
};

// Opens the image and matches its header against the releases; a failure is the reader's text.
std::expected<OpenedRelease, std::string> open_release(const std::filesystem::path& image);

}  // namespace lumo::game
