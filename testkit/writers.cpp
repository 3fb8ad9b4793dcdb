/*
 * Assembles archives and chunk packages as byte vectors. The put functions overwrite bytes that
 * must already exist, so a buffer is sized first and its fields filled in after, while append_le32
 * grows the buffer. An archive is planned first, from its name table to its data offsets, and only
 * then allocated and written. A package is built from the inside out: a child is a finished chunk
 * that its parent copies in, so its size is known by then. Archive fields are big-endian except
 * for the length in a name record; chunk fields are little-endian.
 */
#include "testkit/writers.hpp"

#include <numeric>

namespace lumo::writers {

void put_be32(Buffer& b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<unsigned char>(v >> 24);
  b[at + 1] = static_cast<unsigned char>(v >> 16);
  b[at + 2] = static_cast<unsigned char>(v >> 8);
  b[at + 3] = static_cast<unsigned char>(v);
}

void put_le32(Buffer& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

void put_le16(Buffer& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<unsigned char>(v);
  b[at + 1] = static_cast<unsigned char>(v >> 8);
}

void append_le32(Buffer& b, std::uint32_t v) {
  b.resize(b.size() + 4);
  put_le32(b, b.size() - 4, v);
}

static std::vector<std::size_t> identity(std::size_t n) {
  std::vector<std::size_t> v(n);
  std::iota(v.begin(), v.end(), 0);
  return v;
}

ArchiveImage write_archive(const std::vector<ArchiveEntry>& entries, std::vector<std::size_t> data_order,
                           std::vector<std::size_t> index_order) {
  // A given order must hold each number from 0 to n - 1 once: index_order is read at every k, and
  // an entry left out of data_order would keep offset 0.
  const std::size_t n = entries.size();
  if (data_order.empty()) data_order = identity(n);
  if (index_order.empty()) index_order = identity(n);

  // Name table: records in data order, since the reader pairs them with ascending data offsets.
  Buffer names(8, 0);
  std::vector<std::size_t> record_at;
  for (std::size_t i : data_order) {
    record_at.push_back(names.size());
    Buffer rec(16, 0);
    // The length counts the closing zero but not the three zeros after it: a 5-letter name is
    // stored as 6, in a record of 16 + 5 + 4 = 25 bytes.
    put_le32(rec, 12, static_cast<std::uint32_t>(entries[i].name.size() + 1));
    rec.insert(rec.end(), entries[i].name.begin(), entries[i].name.end());
    rec.push_back(0);
    rec.insert(rec.end(), {0, 0, 0});
    names.insert(names.end(), rec.begin(), rec.end());
  }

  ArchiveImage img;
  img.index_offset = 60;
  // An index entry takes 12 bytes (key, offset, size), so two entries put the name table at 60 +
  // 24 = 84.
  img.names_offset = img.index_offset + 12 * n;
  std::size_t data_start = img.names_offset + names.size();
  std::vector<std::size_t> offset(n);
  std::size_t at = data_start;
  for (std::size_t i : data_order) {
    offset[i] = at;
    at += entries[i].data.size() + 1;  // a gap byte keeps offsets distinct for empty members
  }

  // `at` now lies past the last gap byte, so it is the file's full size; the zero fill supplies
  // the gaps and the header fields not set below.
  img.bytes.assign(at, 0);
  const char magic[] = "ATG CORE CEMENT LIBRARY";
  // 23 characters and the terminating zero.
  std::copy(magic, magic + 24, img.bytes.begin());
  put_be32(img.bytes, 36, static_cast<std::uint32_t>(img.index_offset));
  put_be32(img.bytes, 40, static_cast<std::uint32_t>(12 * n));
  put_be32(img.bytes, 44, static_cast<std::uint32_t>(img.names_offset));
  put_be32(img.bytes, 48, static_cast<std::uint32_t>(names.size()));
  put_be32(img.bytes, 56, static_cast<std::uint32_t>(n));
  for (std::size_t k = 0; k < n; ++k) {
    std::size_t i = index_order[k];
    std::size_t e = img.index_offset + 12 * k;
    put_be32(img.bytes, e, entries[i].key);
    put_be32(img.bytes, e + 4, static_cast<std::uint32_t>(offset[i]));
    put_be32(img.bytes, e + 8, static_cast<std::uint32_t>(entries[i].data.size()));
  }
  std::copy(names.begin(), names.end(), img.bytes.begin() + static_cast<std::ptrdiff_t>(img.names_offset));
  // These follow data order, not entry order.
  for (std::size_t r : record_at) img.record_offsets.push_back(img.names_offset + r);
  for (std::size_t i = 0; i < n; ++i) {
    std::copy(entries[i].data.begin(), entries[i].data.end(), img.bytes.begin() + static_cast<std::ptrdiff_t>(offset[i]));
  }
  return img;
}

Buffer chunk(std::uint32_t type, const Buffer& own_data, const std::vector<Buffer>& children) {
  Buffer b;
  append_le32(b, type);
  // The 12 bytes are the header's three fields. With 5 bytes of own data and 20 of children, this
  // field is 17 and the total is 37.
  append_le32(b, static_cast<std::uint32_t>(12 + own_data.size()));
  append_le32(b, 0);
  b.insert(b.end(), own_data.begin(), own_data.end());
  for (const auto& c : children) b.insert(b.end(), c.begin(), c.end());
  // Replaces the zero written above, now that the children are in.
  put_le32(b, 8, static_cast<std::uint32_t>(b.size()));
  return b;
}

Buffer name_field(const std::string& name, std::size_t extra_zero_bytes) {
  Buffer b;
  // The count is one byte and includes every zero, so name, terminator and extras may come to 255
  // at most. "hat" with one extra zero gives 5, then h, a, t, 0, 0.
  b.push_back(static_cast<unsigned char>(name.size() + 1 + extra_zero_bytes));
  b.insert(b.end(), name.begin(), name.end());
  b.insert(b.end(), 1 + extra_zero_bytes, 0);
  return b;
}

Buffer image_chunk(std::uint16_t width, std::uint16_t height, const std::vector<Bgra>& palette, const Buffer& indices) {
  // Own data: a byte count, then a colour-mapped TGA (18-byte header, palette, indices).
  Buffer tga(18, 0);
  tga[1] = 1;
  tga[2] = 1;
  tga[5] = 0;
  tga[6] = 1;  // 256 entries
  tga[7] = 32;
  put_le16(tga, 12, width);
  put_le16(tga, 14, height);
  tga[16] = 8;
  // Bit 5 puts the origin at the top left, so `indices` run from the top row down.
  tga[17] = 32;
  for (std::size_t i = 0; i < 256; ++i) {
    // A short palette is filled up with transparent black and a long one cut at 256, so the pixels
    // start at 18 + 1024 = 1042 in the TGA.
    Bgra e = i < palette.size() ? palette[i] : Bgra{0, 0, 0, 0};
    tga.insert(tga.end(), e.begin(), e.end());
  }
  tga.insert(tga.end(), indices.begin(), indices.end());
  Buffer own;
  append_le32(own, static_cast<std::uint32_t>(tga.size()));
  own.insert(own.end(), tga.begin(), tga.end());
  return chunk(0x00019002, own, {});
}

Buffer solid_image(std::uint16_t width, std::uint16_t height, Bgra colour) {
  // The product is taken as std::size_t, since two 16-bit values multiplied as int can overflow.
  return image_chunk(width, height, {Bgra{0, 0, 0, 0}, colour}, Buffer(std::size_t{width} * height, 1));
}

Buffer texture_chunk(const std::string& name, const Buffer& image) {
  Buffer own = name_field(name);
  append_le32(own, 0);  // version
  return chunk(0x00019001, own, {image});
}

Buffer texture_group(const std::string& name, const std::vector<Buffer>& children, std::size_t extra_zero_bytes) {
  return chunk(0x00019005, name_field(name, extra_zero_bytes), children);
}

Buffer package(const std::vector<Buffer>& top_level) {
  Buffer b = chunk(0xFF443350, {}, top_level);
  return b;
}

}  // namespace lumo::writers
