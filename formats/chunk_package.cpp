/*
 * Walks a package of nested chunks held in memory, finds one texture group by name and turns its
 * textures into RGBA tiles with positions on a canvas. A chunk opens with three little-endian
 * 32-bit fields: type, header length and total size. Its children therefore begin at its start
 * plus the header length, and its next sibling at its start plus the size. Offsets are summed in
 * 64 bits, and the first failure ends the whole read with a message instead of a partial layout.
 */
#include "formats/chunk_package.hpp"

#include <cstring>

#include "platform/byte_order.hpp"

namespace lumo::formats {

namespace {

constexpr const char* kTruncated = "Truncated frontend package.";
constexpr std::uint64_t kPaletteOffset = 34;
// The palette's 256 four-byte entries end exactly here: 34 + 256 * 4 = 1058.
constexpr std::uint64_t kPixelsOffset = 1058;
constexpr std::uint32_t kMaxTileSide = 1024;

std::expected<unsigned char, std::string> read_u8_at(Bytes bytes, std::uint64_t offset) {
  if (offset >= bytes.size()) return std::unexpected(std::string(kTruncated));
  return bytes[offset];
}

// Expands to several statements and returns from the enclosing function on error, so it needs a
// braced scope and a function whose result can carry the error string.
#define LUMO_TRY(var, expr)                                \
  auto var##_result = (expr);                              \
  if (!var##_result) return std::unexpected(var##_result.error()); \
  auto var = *var##_result

std::expected<Picture, std::string> decode_image(Bytes bytes, std::uint64_t img) {
  LUMO_TRY(w, read_u16_at(bytes, img + 28));
  LUMO_TRY(h, read_u16_at(bytes, img + 30));
  LUMO_TRY(z, read_u32_at(bytes, img + 8));
  const std::uint64_t pixels_end = img + kPixelsOffset + std::uint64_t{w} * h;
  // One check covers the palette and the pixels, so the loop below can index without further
  // tests. A 64 by 32 image needs a chunk of at least 1058 + 2048 = 3106 bytes.
  if (w < 1 || w > kMaxTileSide || h < 1 || h > kMaxTileSide || pixels_end > img + z || img + z > bytes.size()) {
    return std::unexpected(std::string("Unexpected title texture layout."));
  }
  Picture p{w, h, std::vector<unsigned char>(std::size_t{w} * h * 4)};
  const unsigned char* palette = bytes.data() + img + kPaletteOffset;
  const unsigned char* index = bytes.data() + img + kPixelsOffset;
  for (std::size_t i = 0; i < std::size_t{w} * h; ++i) {
    // Palette entries are stored blue, green, red, alpha; the output swaps blue and red.
    const unsigned char* bgra = palette + std::size_t{index[i]} * 4;
    unsigned char* out = &p.rgba[i * 4];
    out[0] = bgra[2];
    out[1] = bgra[1];
    out[2] = bgra[0];
    out[3] = bgra[3];
  }
  return p;
}

}  // namespace

std::expected<std::uint32_t, std::string> read_u32_at(Bytes bytes, std::uint64_t offset) {
  // Comparing the bytes left, not offset + 4, keeps the test right even for offsets near the
  // 64-bit limit.
  if (offset > bytes.size() || bytes.size() - offset < 4) return std::unexpected(std::string(kTruncated));
  return platform::le32(bytes.data() + offset);
}

std::expected<std::uint16_t, std::string> read_u16_at(Bytes bytes, std::uint64_t offset) {
  if (offset > bytes.size() || bytes.size() - offset < 2) return std::unexpected(std::string(kTruncated));
  return platform::le16(bytes.data() + offset);
}

std::expected<TileLayout, std::string> read_texture_group(Bytes bytes, std::string_view name) {
  const std::uint64_t n = bytes.size();
  LUMO_TRY(start, read_u32_at(bytes, 4));

  // Find the group among the top-level chunks.
  std::uint64_t p = start;
  std::uint64_t group = 0, group_h = 0, group_end = 0;
  for (;;) {
    if (p + 12 > n) return std::unexpected("The frontend package has no " + std::string(name) + " texture group.");
    LUMO_TRY(type, read_u32_at(bytes, p));
    LUMO_TRY(h, read_u32_at(bytes, p + 4));
    LUMO_TRY(s, read_u32_at(bytes, p + 8));
    // A size of at least 12 guarantees that the walk advances, and a header no longer than the
    // chunk keeps the first child position within it.
    if (s < 12 || s < h || p + s > n) return std::unexpected(std::string("Invalid chunk in the frontend package."));
    if (type == kTextureGroupChunk) {
      LUMO_TRY(len, read_u8_at(bytes, p + 12));
      const std::uint64_t name_at = p + 13;
      // The stored length counts the zero byte, which must follow the name directly, so a longer
      // name that merely starts with the wanted one does not match.
      if (len != 0 && name_at + len <= n && len >= name.size() + 1 &&
          std::memcmp(bytes.data() + name_at, name.data(), name.size()) == 0 && bytes[name_at + name.size()] == 0) {
        group = p;
        group_h = h;
        group_end = p + s;
        break;
      }
    }
    p += s;
  }

  // Decode the textures in child order.
  std::vector<Picture> tiles;
  for (std::uint64_t c = group + group_h; c < group_end;) {
    LUMO_TRY(type, read_u32_at(bytes, c));
    LUMO_TRY(t, read_u32_at(bytes, c + 8));
    if (t < 12 || c + t > group_end) return std::unexpected(std::string("Invalid child in a title texture group."));
    if (type == kTextureChunk) {
      LUMO_TRY(texture_h, read_u32_at(bytes, c + 4));
      const std::uint64_t img = c + texture_h;
      LUMO_TRY(img_type, read_u32_at(bytes, img));
      if (img_type != kImageChunk) return std::unexpected(std::string("A title texture has no image chunk."));
      LUMO_TRY(picture, decode_image(bytes, img));
      tiles.push_back(std::move(picture));
    }
    c += t;
  }
  if (tiles.empty()) return std::unexpected(std::string("A title texture group is empty."));

  // Rows: the first row is the run of tiles sharing the first tile's height.
  TileLayout layout;
  for (const auto& t : tiles) {
    if (t.height != tiles.front().height) break;
    layout.width += t.width;
  }
  std::int64_t x = 0, y = 0, previous_h = 0;
  for (auto& t : tiles) {
    // With tiles of 256x128, 256x128, 256x64 and 256x64 the width is 512; the third would reach
    // 768, so it wraps to x 0, y 128, and the total height becomes 128 + 64 = 192.
    if (static_cast<std::uint64_t>(x) + t.width > layout.width) {
      x = 0;
      y += previous_h;
    }
    previous_h = t.height;
    const std::int64_t w = t.width;
    layout.tiles.push_back(PlacedTile{std::move(t), x, y});
    x += w;
  }
  layout.height = static_cast<std::uint64_t>(layout.tiles.back().y) + layout.tiles.back().tile.height;
  return layout;
}

}  // namespace lumo::formats
