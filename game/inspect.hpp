#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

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

// The same for an image already opened; `release` is the record the disc matched, if any.
IsoInfo inspect_opened(const disc::Disc& disc, const std::filesystem::path& image,
                       const ReleaseRecord** release = nullptr);

// The Wii common key from keys/common-key.bin in the data folder, when present and 16 bytes long.
disc::KeySource common_key_source();

}  // namespace lumo::game
