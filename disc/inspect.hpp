#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "disc/volume.hpp"

namespace lumo::disc {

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

// The Wii common key from keys/common-key.bin in the data folder, when present and 16 bytes long.
KeySource common_key_source();

}  // namespace lumo::disc
