#pragma once
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::formats {

using Bytes = std::span<const unsigned char>;

inline constexpr std::uint32_t kTextureGroupChunk = 0x00019005;
inline constexpr std::uint32_t kTextureChunk = 0x00019001;
inline constexpr std::uint32_t kImageChunk = 0x00019002;

// An 8-bit RGBA picture, row by row.
struct Picture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<unsigned char> rgba;
};

struct PlacedTile {
  Picture tile;
  std::int64_t x = 0;
  std::int64_t y = 0;
};

// The tiles of one texture group on their canvas.
struct TileLayout {
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::vector<PlacedTile> tiles;
};

// Bounds-checked little-endian reads; past the end: "Truncated frontend package."
std::expected<std::uint32_t, std::string> read_u32_at(Bytes bytes, std::uint64_t offset);
std::expected<std::uint16_t, std::string> read_u16_at(Bytes bytes, std::uint64_t offset);

// Finds the top-level texture group `name`, decodes its textures and lays them out in rows.
std::expected<TileLayout, std::string> read_texture_group(Bytes package, std::string_view name);

}  // namespace lumo::formats
