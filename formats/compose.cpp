/*
 * Blends pictures in list order onto a transparent float canvas, converts the result back to 8-bit
 * RGBA and crops it to its visible area. Tile layouts take the same path, each tile becoming a
 * layer at its own position. The canvas holds colours multiplied by their alpha until the
 * conversion divides it out again.
 */
#include "formats/compose.hpp"

#include <algorithm>
#include <cmath>

namespace lumo::formats {

namespace {
constexpr const char* kEmpty = "The disc's title logo is empty.";
}

std::expected<Picture, std::string> compose_layers(std::uint64_t width, std::uint64_t height,
                                                   std::span<const Layer> layers) {
  if (width == 0 || height == 0) return std::unexpected(std::string(kEmpty));
  // Dividing the limit avoids overflow in width * height; width is already known not to be zero.
  if (width > kMaxCanvasPixels || height > kMaxCanvasPixels / width) {
    return std::unexpected(std::string("The disc's title logo is too large."));
  }
  std::vector<float> canvas(width * height * 4, 0.0f);
  for (const auto& layer : layers) {
    const Picture& pic = *layer.picture;
    for (std::uint32_t py = 0; py < pic.height; ++py) {
      const std::int64_t cy = layer.y + py;
      // Parts of a layer outside the canvas are clipped, so negative positions are fine.
      if (cy < 0 || static_cast<std::uint64_t>(cy) >= height) continue;
      for (std::uint32_t px = 0; px < pic.width; ++px) {
        const std::int64_t cx = layer.x + px;
        if (cx < 0 || static_cast<std::uint64_t>(cx) >= width) continue;
        const unsigned char* s = &pic.rgba[(std::size_t{py} * pic.width + px) * 4];
        const float alpha = s[3];
        const float a = alpha / 255.0f;
        const float src[4] = {s[0] * a, s[1] * a, s[2] * a, alpha};
        float* d = &canvas[(static_cast<std::uint64_t>(cy) * width + static_cast<std::uint64_t>(cx)) * 4];
        // Colour 200 at alpha 128 over an empty pixel stores about 100.4, and the later division
        // by alpha gives 200 back.
        for (int k = 0; k < 4; ++k) d[k] = d[k] * (1.0f - a) + src[k];
      }
    }
  }

  std::vector<unsigned char> bytes(width * height * 4);
  std::uint64_t min_x = width, min_y = height, max_x = 0, max_y = 0;
  bool any = false;
  for (std::uint64_t i = 0; i < width * height; ++i) {
    const float* c = &canvas[i * 4];
    unsigned char* out = &bytes[i * 4];
    const float alpha = std::clamp(c[3], 0.0f, 255.0f);
    // Such an alpha would round to zero, and skipping it also keeps the division below away from
    // zero.
    if (alpha < 0.5f) {
      out[0] = out[1] = out[2] = out[3] = 0;
      continue;
    }
    for (int k = 0; k < 3; ++k) {
      out[k] = static_cast<unsigned char>(std::clamp(std::round(c[k] * 255.0f / alpha), 0.0f, 255.0f));
    }
    out[3] = static_cast<unsigned char>(std::round(alpha));
    // Only pixels with alpha 9 or more stretch the crop box; fainter ones survive only if they
    // fall inside it.
    if (out[3] > 8) {
      const std::uint64_t x = i % width, y = i / width;
      any = true;
      min_x = std::min(min_x, x);
      max_x = std::max(max_x, x);
      min_y = std::min(min_y, y);
      max_y = std::max(max_y, y);
    }
  }
  if (!any) return std::unexpected(std::string(kEmpty));

  // The maxima are inclusive, hence the + 1: columns 3 to 10 make a width of 8.
  Picture out{static_cast<std::uint32_t>(max_x - min_x + 1), static_cast<std::uint32_t>(max_y - min_y + 1), {}};
  out.rgba.reserve(std::size_t{out.width} * out.height * 4);
  for (std::uint64_t y = min_y; y <= max_y; ++y) {
    const auto* row = &bytes[(y * width + min_x) * 4];
    out.rgba.insert(out.rgba.end(), row, row + std::size_t{out.width} * 4);
  }
  return out;
}

std::expected<Picture, std::string> compose_tiles(const TileLayout& layout) {
  std::vector<Layer> layers;
  layers.reserve(layout.tiles.size());
  // Layers only point at the pictures in the layout, so no pixels are copied here and the layout
  // must stay alive through the call.
  for (const auto& t : layout.tiles) layers.push_back(Layer{&t.tile, t.x, t.y});
  return compose_layers(layout.width, layout.height, layers);
}

}  // namespace lumo::formats
