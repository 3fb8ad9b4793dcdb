#pragma once
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "formats/chunk_package.hpp"

namespace lumo::formats {

struct Layer {
  const Picture* picture;
  std::int64_t x;
  std::int64_t y;
};

// Largest canvas composed, in pixels; 16 bytes each while composing.
inline constexpr std::uint64_t kMaxCanvasPixels = std::uint64_t{1} << 24;

// Draws the layers in order on a transparent W x H canvas (premultiplied, floating point), converts
// back to 8-bit RGBA and crops to the pixels with alpha above 8.
std::expected<Picture, std::string> compose_layers(std::uint64_t width, std::uint64_t height,
                                                   std::span<const Layer> layers);

// compose_layers over a texture group's tiles.
std::expected<Picture, std::string> compose_tiles(const TileLayout& layout);

}  // namespace lumo::formats
