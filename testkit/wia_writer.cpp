/*
 * Turns a raw Wii disc image with one partition at a fixed offset into an uncompressed WIA image
 * in memory. The disc is first cut into group payloads, raw area first and partition data second,
 * with the partition's sectors reduced to decrypted data. Those payloads then fix the size of the
 * group table and so every later offset. The headers are filled last, innermost first, because
 * each outer one stores the SHA-1 of the one inside it.
 */
#include "testkit/wia_writer.hpp"

#include <cstring>

#include "platform/aes.hpp"
#include "disc/volume.hpp"
#include "testkit/crypto.hpp"
#include "testkit/writers.hpp"

namespace lumo::author {

namespace {

using Buffer = std::vector<unsigned char>;
constexpr std::uint64_t kSector = 0x8000, kSectorData = 0x7C00, kChunk = 0x200000;
constexpr std::uint64_t kPartition = 0x50000, kPartitionData = 0x20000;

void be64(Buffer& b, std::size_t at, std::uint64_t v) {
  writers::put_be32(b, at, static_cast<std::uint32_t>(v >> 32));
  writers::put_be32(b, at + 4, static_cast<std::uint32_t>(v));
}

}  // namespace

std::vector<unsigned char> build_wia(const std::vector<unsigned char>& disc, const std::array<unsigned char, 16>& title_key,
                                     bool encrypted) {
  const std::uint64_t data_start = kPartition + kPartitionData;
  // The disc must reach data_start (0x70000), since the subtraction is unsigned; a trailing
  // partial sector is dropped.
  const std::uint64_t sectors = (disc.size() - data_start) / kSector;

  // Group payloads: the raw area before the partition data, then the partition data in 2 MiB chunks,
  // each led by one empty hash exception list padded to 4 bytes.
  std::vector<Buffer> groups;
  for (std::uint64_t at = 0; at < data_start; at += kChunk) {
    const std::uint64_t n = std::min(kChunk, data_start - at);
    groups.emplace_back(disc.begin() + static_cast<std::ptrdiff_t>(at), disc.begin() + static_cast<std::ptrdiff_t>(at + n));
  }
  const std::uint32_t raw_groups = static_cast<std::uint32_t>(groups.size());
  for (std::uint64_t s = 0; s < sectors; s += kChunk / kSector) {
    Buffer g(4, 0);  // n_exceptions = 0, then padding
    for (std::uint64_t k = s; k < std::min(sectors, s + kChunk / kSector); ++k) {
      Buffer sector(disc.begin() + static_cast<std::ptrdiff_t>(data_start + k * kSector),
                    disc.begin() + static_cast<std::ptrdiff_t>(data_start + (k + 1) * kSector));
      // The IV is taken from the hash block as stored on disc, so only the 0x7C00 data bytes are
      // decrypted.
      if (encrypted) platform::aes_cbc_decrypt(title_key, &sector[0x3D0], {&sector[0x400], kSectorData});
      // The 0x400 hash bytes are left out; with zero exceptions listed, a reader has to rebuild
      // them from the data. A full group is 4 + 64 * 0x7C00 = 0x1F0004 bytes.
      g.insert(g.end(), sector.begin() + 0x400, sector.end());
    }
    groups.push_back(std::move(g));
  }

  constexpr std::size_t kHead = 0x48, kDisc = 0xDC, kPart = 0x30;
  const std::size_t part_off = kHead + kDisc;
  const std::size_t raw_off = part_off + kPart;
  const std::size_t group_off = raw_off + 24;
  std::size_t data_off = (group_off + groups.size() * 8 + 3) & ~std::size_t{3};

  Buffer out(data_off, 0);
  Buffer group_table(groups.size() * 8, 0);
  for (std::size_t i = 0; i < groups.size(); ++i) {
    // Offsets count 4-byte units, hence the padding after each payload, while the size excludes
    // it. With two groups the data starts at 0x17C, stored as 0x5F.
    writers::put_be32(group_table, i * 8, static_cast<std::uint32_t>(out.size() / 4));
    writers::put_be32(group_table, i * 8 + 4, static_cast<std::uint32_t>(groups[i].size()));
    out.insert(out.end(), groups[i].begin(), groups[i].end());
    out.resize((out.size() + 3) & ~std::size_t{3}, 0);
  }

  Buffer part(kPart, 0);
  std::memcpy(part.data(), title_key.data(), 16);
  writers::put_be32(part, 16, static_cast<std::uint32_t>(data_start / kSector));
  writers::put_be32(part, 20, static_cast<std::uint32_t>(sectors));
  writers::put_be32(part, 24, raw_groups);
  writers::put_be32(part, 28, static_cast<std::uint32_t>(groups.size() - raw_groups));
  // A second, empty data range that begins where the first ends; its sector and group counts stay
  // zero.
  writers::put_be32(part, 32, static_cast<std::uint32_t>(data_start / kSector + sectors));
  writers::put_be32(part, 40, static_cast<std::uint32_t>(groups.size()));

  Buffer raw(24, 0);
  // The first 0x80 bytes are kept in the disc header instead, yet group 0 still starts at disc
  // offset 0.
  be64(raw, 0, 0x80);
  be64(raw, 8, data_start - 0x80);
  writers::put_be32(raw, 16, 0);
  writers::put_be32(raw, 20, raw_groups);

  Buffer d(kDisc, 0);
  writers::put_be32(d, 0x00, 2);  // Wii
  writers::put_be32(d, 0x04, 0);  // no compression
  writers::put_be32(d, 0x0C, kChunk);
  std::memcpy(&d[0x10], disc.data(), 0x80);
  writers::put_be32(d, 0x90, 1);
  writers::put_be32(d, 0x94, kPart);
  be64(d, 0x98, part_off);
  sha1(part.data(), part.size(), &d[0xA0]);
  writers::put_be32(d, 0xB4, 1);
  be64(d, 0xB8, raw_off);
  writers::put_be32(d, 0xC0, 24);
  writers::put_be32(d, 0xC4, static_cast<std::uint32_t>(groups.size()));
  be64(d, 0xC8, group_off);
  writers::put_be32(d, 0xD0, static_cast<std::uint32_t>(group_table.size()));

  Buffer head(kHead, 0);
  std::memcpy(head.data(), "WIA\x01", 4);
  writers::put_be32(head, 4, 0x01000000);
  writers::put_be32(head, 8, 0x00090000);
  writers::put_be32(head, 0x0C, kDisc);
  sha1(d.data(), d.size(), &head[0x10]);
  be64(head, 0x24, disc.size());
  be64(head, 0x2C, out.size());
  // Covers the 0x34 bytes before the digest itself, so both file sizes and the disc header's
  // digest must already be in place.
  sha1(head.data(), 0x34, &head[0x34]);

  std::memcpy(out.data(), head.data(), kHead);
  std::memcpy(out.data() + kHead, d.data(), kDisc);
  std::memcpy(out.data() + part_off, part.data(), kPart);
  std::memcpy(out.data() + raw_off, raw.data(), raw.size());
  std::memcpy(out.data() + group_off, group_table.data(), group_table.size());
  return out;
}

}  // namespace lumo::author
