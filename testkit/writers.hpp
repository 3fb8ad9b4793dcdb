#pragma once
// Writers for the game's archive and chunk-package formats, for tests and the demo disc.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace lumo::writers {

using Buffer = std::vector<unsigned char>;

void put_be32(Buffer& b, std::size_t at, std::uint32_t v);
void put_le32(Buffer& b, std::size_t at, std::uint32_t v);
void put_le16(Buffer& b, std::size_t at, std::uint16_t v);
void append_le32(Buffer& b, std::uint32_t v);

// ---- resource archives ----

struct ArchiveEntry {
  std::string name;  // raw bytes; "\" separates folders
  Buffer data;
  std::uint32_t key = 0;
};

struct ArchiveImage {
  Buffer bytes;
  std::size_t index_offset = 0;
  std::size_t names_offset = 0;
  std::vector<std::size_t> record_offsets;  // each name record, from the file start
};

// Lays out header, index, name table and member data. Member data (and so the name records) follow
// `data_order`; index entries follow `index_order`. Empty orders mean entry order.
ArchiveImage write_archive(const std::vector<ArchiveEntry>& entries, std::vector<std::size_t> data_order = {},
                           std::vector<std::size_t> index_order = {});

// ---- chunk packages ----

using Bgra = std::array<unsigned char, 4>;  // blue, green, red, alpha

Buffer chunk(std::uint32_t type, const Buffer& own_data, const std::vector<Buffer>& children);
Buffer name_field(const std::string& name, std::size_t extra_zero_bytes = 0);

// An image chunk: 8-bit colour-mapped pixels with a 256-entry BGRA palette.
Buffer image_chunk(std::uint16_t width, std::uint16_t height, const std::vector<Bgra>& palette,
                   const Buffer& indices);
// A one-colour image: every pixel uses palette entry 1 set to `colour`.
Buffer solid_image(std::uint16_t width, std::uint16_t height, Bgra colour);
Buffer texture_chunk(const std::string& name, const Buffer& image);
Buffer texture_group(const std::string& name, const std::vector<Buffer>& children, std::size_t extra_zero_bytes = 0);
// The package root: signature 50 33 44 FF, header size 12, total size.
Buffer package(const std::vector<Buffer>& top_level);

}  // namespace lumo::writers
