/*
 * Assembles small GameCube and Wii discs in memory and stores them in several container formats.
 * build_volume lays out the header, apploader, DOL, file table and files, which for a GameCube
 * spec is the whole disc. For a Wii spec, build_disc passes that volume through
 * build_partition_data for hashing and optional encryption, then wraps it with a partition table,
 * ticket and TMD. write_image picks the container by extension and leaves NFS to write_nfs. WIA
 * and NFS output need the spec the disc was built from, because keys are derived or read from it
 * again.
 */
#include "testkit/author.hpp"

#include "disc/junk.hpp"
#include "testkit/crypto.hpp"
#include "testkit/writers.hpp"
#include "testkit/wia_writer.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>

namespace lumo::author {

namespace {

using Buffer = std::vector<unsigned char>;

constexpr auto be32 = writers::put_be32;
constexpr auto le32 = writers::put_le32;
// High byte first: 0x1234 is stored as 0x12, 0x34. The buffer is not grown, so at + 1 must already
// lie inside it.
void be16(Buffer& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<unsigned char>(v >> 8);
  b[at + 1] = static_cast<unsigned char>(v);
}
// Rounds up to a multiple of a: align(0x2441, 0x100) is 0x2500, and an exact multiple stays put.
// Division rather than a bit mask lets it take 0x7C00, which is no power of two.
std::uint64_t align(std::uint64_t v, std::uint64_t a) { return (v + a - 1) / a * a; }
// Overwrites in place and grows the buffer when needed. A gap before `at` is filled with zeros, so
// parts may be written out of order.
void put(Buffer& b, std::size_t at, const Buffer& data) {
  if (b.size() < at + data.size()) b.resize(at + data.size());
  std::copy(data.begin(), data.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
}

// The file-system tree: folders in name order, files in name order within them.
struct Node {
  std::map<std::string, Node> dirs;
  // Borrowed from spec.files, so the spec must outlive the tree. A repeated path keeps the later
  // file.
  std::map<std::string, const DiscFile*> files;
};

// The game partition's contents (or the whole GameCube disc): header, apploader, DOL, FST, files.
// Fills every byte outside `used` with padding, one seed per 0x8000-byte sector as on real discs.
void pad_with_junk(Buffer& v, const std::vector<std::pair<std::uint64_t, std::uint64_t>>& used) {
  // Ranges are half-open and may overlap; the part of a range beyond the buffer is ignored.
  std::vector<bool> taken(v.size(), false);
  for (auto [start, end] : used) {
    for (std::uint64_t i = start; i < std::min<std::uint64_t>(end, v.size()); ++i) taken[i] = true;
  }
  for (std::uint64_t sector = 0; sector * 0x8000 < v.size(); ++sector) {
    unsigned char seed[68];
    // Seeded by the sector number alone, so a sector's padding does not depend on the files around
    // it.
    std::uint32_t x = static_cast<std::uint32_t>(sector * 0x9E3779B9u + 0x12345);
    for (auto& b : seed) {
      x = x * 1664525u + 1013904223u;
      // The top byte is used because the low bits of such a generator repeat after short periods.
      b = static_cast<unsigned char>(x >> 24);
    }
    std::vector<unsigned char> junk(0x8000);
    // A whole sector is generated even when partly used, so each padding byte depends on its
    // position and not on how much of the sector is taken.
    disc::JunkGenerator(seed, 0).fill(junk.data(), junk.size());
    for (std::uint64_t i = 0; i < 0x8000 && sector * 0x8000 + i < v.size(); ++i) {
      if (!taken[sector * 0x8000 + i]) v[sector * 0x8000 + i] = junk[i];
    }
  }
}

// Places the parts front to back, each offset following from the end of the part before. `shift`
// scales the stored offsets: 0 keeps bytes, 2 gives the 4-byte units of Wii discs, so 0x8000 is
// stored as 0x2000.
Buffer build_volume(const DiscSpec& spec, unsigned shift) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> used;
  Buffer v(0x2440, 0);
  // Neither copy checks a length: the ID must end before the magic words at 0x18, and the title
  // before the offsets at 0x420.
  std::copy(spec.id.begin(), spec.id.end(), v.begin());
  std::copy(spec.title.begin(), spec.title.end(), v.begin() + 0x20);
  if (spec.wii) {
    be32(v, 0x18, 0x5D1C9EA3);
  } else {
    be32(v, 0x1C, 0xC2339F3D);
  }
  be32(v, 0x440 + 0x18, 2);  // bi2: region PAL

  // Apploader: a dated header, a little code, no trailer.
  Buffer app(0x20, 0);
  const char date[] = "2026/12/14";
  std::copy(date, date + 10, app.begin());
  be32(app, 0x10, 0x81200000);
  // Code size, which must match the loop below: 0x80 bytes are 32 instructions of 4 bytes.
  be32(app, 0x14, 0x80);
  be32(app, 0x18, 0);
  for (int i = 0; i < 0x80; i += 4) {
    app.insert(app.end(), {0x4E, 0x80, 0x00, 0x20});  // blr
  }
  put(v, 0x2440, app);
  // One range from 0 to 0x24E0 also protects the zero bytes within the headers from junk padding.
  used.push_back({0, 0x2440 + app.size()});

  const Buffer dol = spec.dol.empty() ? sample_dol(0x5EED) : spec.dol;
  const std::uint64_t dol_at = align(v.size(), 0x100);
  put(v, dol_at, dol);
  used.push_back({dol_at, dol_at + dol.size()});

  Node root;
  for (const auto& f : spec.files) {
    Node* n = &root;
    std::size_t start = 0;
    // Takes one folder off the path per turn, creating it on first use. "files/default.rcf" goes
    // to dirs["files"], then files["default.rcf"]; a path without a slash lands in the root.
    for (;;) {
      auto slash = f.path.find('/', start);
      if (slash == std::string::npos) break;
      n = &n->dirs[f.path.substr(start, slash - start)];
      start = slash + 1;
    }
    n->files[f.path.substr(start)] = &f;
  }
  // Entries in depth-first order, names interleaved by name as the disc tools sort them.
  struct Entry {
    bool dir;
    std::string name;
    std::uint32_t parent;
    // For a folder, the index just past its last descendant; a reader skips the folder by jumping
    // there.
    std::uint32_t next;
    const DiscFile* file;
  };
  std::vector<Entry> entries{{true, "", 0, 0, nullptr}};
  // With a folder a holding x, and a file b beside it, the entries are root 0, a 1, x 2, b 3;
  // a.next becomes 3 and root.next 4.
  std::function<void(const Node&, std::uint32_t)> walk = [&](const Node& node, std::uint32_t self) {
    std::map<std::string, std::pair<const Node*, const DiscFile*>> items;
    for (const auto& [name, d] : node.dirs) items[name] = {&d, nullptr};
    // Files go in second, so a file with the same name as a folder replaces it, and that folder's
    // contents are not listed.
    for (const auto& [name, f] : node.files) items[name] = {nullptr, f};
    for (const auto& [name, item] : items) {
      if (item.first) {
        const auto index = static_cast<std::uint32_t>(entries.size());
        entries.push_back({true, name, self, 0, nullptr});
        walk(*item.first, index);
        // Set through the index once the subtree is listed; a reference taken earlier could dangle
        // when the vector grows.
        entries[index].next = static_cast<std::uint32_t>(entries.size());
      } else {
        entries.push_back({false, name, 0, 0, item.second});
      }
    }
  };
  walk(root, 0);
  // The root's value is the total entry count, from which readers find the name table at count *
  // 12.
  entries[0].next = static_cast<std::uint32_t>(entries.size());

  Buffer names;
  std::vector<std::uint32_t> name_at;
  for (const auto& e : entries) {
    name_at.push_back(static_cast<std::uint32_t>(names.size()));
    // Only the root gets no string.
    if (!e.name.empty() || &e != &entries[0]) {
      names.insert(names.end(), e.name.begin(), e.name.end());
      names.push_back(0);
    }
  }
  const std::uint64_t fst_at = align(dol_at + dol.size(), 0x100);
  Buffer fst(entries.size() * 12, 0);
  fst.insert(fst.end(), names.begin(), names.end());
  while (fst.size() % 4) fst.push_back(0);

  // The table's size is already final, so file offsets can be settled before the table itself is
  // written into the gap left for it.
  std::uint64_t data_at = align(fst_at + fst.size(), 0x8000);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    unsigned char* p = &fst[i * 12];
    p[0] = e.dir ? 1 : 0;
    p[1] = static_cast<unsigned char>(name_at[i] >> 16);
    p[2] = static_cast<unsigned char>(name_at[i] >> 8);
    p[3] = static_cast<unsigned char>(name_at[i]);
    if (i == 0) p[1] = p[2] = p[3] = 0;
    Buffer tmp(8, 0);
    if (e.dir) {
      be32(tmp, 0, e.parent);
      be32(tmp, 4, e.next);
    } else {
      // Offsets are multiples of 0x40, so the shift loses nothing. Lengths stay in bytes on both
      // consoles.
      be32(tmp, 0, static_cast<std::uint32_t>(data_at >> shift));
      be32(tmp, 4, static_cast<std::uint32_t>(e.file->data.size()));
      put(v, data_at, e.file->data);
      used.push_back({data_at, data_at + e.file->data.size()});
      // A file of 0x41 bytes at 0x8000 puts the next at 0x8080. An empty file takes no room and
      // shares its offset with the next file.
      data_at = align(data_at + e.file->data.size(), 0x40);
    }
    std::copy(tmp.begin(), tmp.end(), p + 4);
  }
  put(v, fst_at, fst);
  used.push_back({fst_at, fst_at + fst.size()});
  be32(v, 0x420, static_cast<std::uint32_t>(dol_at >> shift));
  be32(v, 0x424, static_cast<std::uint32_t>(fst_at >> shift));
  be32(v, 0x428, static_cast<std::uint32_t>(fst.size() >> shift));
  be32(v, 0x42C, static_cast<std::uint32_t>(fst.size() >> shift));
  v.resize(align(std::max<std::uint64_t>(v.size(), 0x8000), 0x8000), 0);
  // Has to come last: it needs the final size and the complete list of used ranges.
  if (spec.junk_padding && !spec.wii) pad_with_junk(v, used);
  return v;
}


// Splits the partition contents into 0x8000-byte clusters with H0, H1 and H2 hashes, and
// encrypts them with the title key unless asked not to. Returns the clusters and the H3 table.
std::pair<Buffer, Buffer> build_partition_data(const Buffer& plain, const std::array<unsigned char, 16>& title_key,
                                               bool encrypt) {
  // A cluster holds 0x400 bytes of hashes and 0x7C00 of data, so 0x8000 plain bytes need two
  // clusters in one group.
  const std::size_t clusters = align(plain.size(), 0x7C00) / 0x7C00;
  const std::size_t groups = (clusters + 63) / 64;
  // Whole groups are allocated because the hashes cover all 64 clusters, with zeros where the data
  // has run out.
  Buffer out(groups * 64 * 0x8000, 0);
  Buffer h3(0x18000, 0);
  for (std::size_t g = 0; g < groups; ++g) {
    unsigned char* group = &out[g * 64 * 0x8000];
    for (std::size_t c = 0; c < 64; ++c) {
      const std::size_t index = g * 64 + c;
      unsigned char* cl = group + c * 0x8000;
      if (index * 0x7C00 < plain.size()) {
        std::size_t n = std::min<std::size_t>(0x7C00, plain.size() - index * 0x7C00);
        std::memcpy(cl + 0x400, &plain[index * 0x7C00], n);
      }
      // 31 hashes of 20 bytes fill 0x26C bytes, the length H1 is taken over below.
      for (int k = 0; k < 31; ++k) sha1(cl + 0x400 + k * 0x400, 0x400, cl + k * 20);  // H0
    }
    for (std::size_t s = 0; s < 8; ++s) {  // H1 per subgroup of 8 clusters
      unsigned char h1[8 * 20];
      for (std::size_t c = 0; c < 8; ++c) sha1(group + (s * 8 + c) * 0x8000, 0x26C, h1 + c * 20);
      for (std::size_t c = 0; c < 8; ++c) std::memcpy(group + (s * 8 + c) * 0x8000 + 0x280, h1, sizeof h1);
    }
    unsigned char h2[8 * 20];
    // Reading the first cluster of each subgroup is enough, since its eight clusters carry the
    // same H1 table.
    for (std::size_t s = 0; s < 8; ++s) sha1(group + s * 8 * 0x8000 + 0x280, 0xA0, h2 + s * 20);
    for (std::size_t c = 0; c < 64; ++c) std::memcpy(group + c * 0x8000 + 0x340, h2, sizeof h2);
    sha1(h2, sizeof h2, &h3[g * 20]);
    // Encryption waits until the group's hashes are done, since they cover the plain bytes.
    if (encrypt) {
      for (std::size_t c = 0; c < 64; ++c) {
        unsigned char* cl = group + c * 0x8000;
        unsigned char zero[16] = {};
        aes_cbc_encrypt(title_key, zero, cl, 0x400);
        unsigned char iv[16];
        // The data's IV comes from the hash block after encryption, so the two calls cannot be
        // swapped. A reader can then decrypt the data without decrypting the hashes first.
        std::memcpy(iv, cl + 0x3D0, 16);
        aes_cbc_encrypt(title_key, iv, cl + 0x400, 0x7C00);
      }
    }
  }
  // Drops the filler clusters of the last group, though its hashes were computed with them.
  out.resize(clusters * 0x8000);
  return {out, h3};
}

}  // namespace

// Only the folder of `out` is used; part names are generated here. The path needs two levels, as
// the key goes into a sibling of that folder.
std::expected<void, std::string> write_nfs(const std::vector<unsigned char>& disc, const std::filesystem::path& out,
                                          const std::array<unsigned char, 16>& key) {
  constexpr std::size_t kBlock = 0x8000, kPart = 0xFA00000;
  const std::size_t blocks = align(disc.size(), kBlock) / kBlock;
  Buffer stream(0x200, 0);
  std::copy_n("EGGS", 4, stream.begin());
  be32(stream, 4, 0x00000001);
  be32(stream, 16, 1);  // one range: every block, in order
  be32(stream, 20, 0);
  be32(stream, 24, static_cast<std::uint32_t>(blocks));
  std::copy_n("SGGE", 4, stream.begin() + 0x1FC);
  for (std::size_t b = 0; b < blocks; ++b) {
    Buffer block(kBlock, 0);
    std::copy(disc.begin() + static_cast<std::ptrdiff_t>(b * kBlock),
              disc.begin() + static_cast<std::ptrdiff_t>(std::min(disc.size(), (b + 1) * kBlock)), block.begin());
    unsigned char iv[16] = {};
    // The IV's last eight bytes hold the block number, high byte first: block 0x102 sets iv[14] to
    // 1 and iv[15] to 2. Each block can thus be decrypted alone.
    for (int i = 0; i < 8; ++i) iv[8 + i] = static_cast<unsigned char>(static_cast<std::uint64_t>(b) >> (56 - 8 * i));
    aes_cbc_encrypt(key, iv, block.data(), block.size());
    stream.insert(stream.end(), block.begin(), block.end());
  }
  std::error_code ec;
  std::filesystem::create_directories(out.parent_path(), ec);
  std::filesystem::create_directories(out.parent_path().parent_path() / "code", ec);
  {
    std::ofstream k(out.parent_path().parent_path() / "code" / "htk.bin", std::ios::binary);
    k.write(reinterpret_cast<const char*>(key.data()), 16);
  }
  // Parts cut the stream with its 0x200-byte header included, so a block may straddle two parts.
  for (std::size_t part = 0; part * kPart < stream.size(); ++part) {
    char name[32];
    std::snprintf(name, sizeof name, "hif_%06zu.nfs", part);
    std::ofstream f(out.parent_path() / name, std::ios::binary | std::ios::trunc);
    const std::size_t n = std::min(kPart, stream.size() - part * kPart);
    f.write(reinterpret_cast<const char*>(stream.data() + part * kPart), static_cast<std::streamsize>(n));
    if (!f) return std::unexpected("could not write " + (out.parent_path() / name).string());
  }
  return {};
}

std::vector<unsigned char> synthetic_data(std::uint64_t seed, std::size_t bytes) {
  std::vector<unsigned char> data(bytes);
  // Adding 1 keeps seed 0 from giving a zero state, which xorshift never leaves. The largest seed
  // wraps to that state and yields zeros.
  std::uint64_t x = 0x9E3779B97F4A7C15ull * (seed + 1);
  for (auto& b : data) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    b = static_cast<unsigned char>(x);
  }
  return data;
}

std::vector<unsigned char> sample_dol(std::uint32_t seed) {
  Buffer dol(0x100, 0);
  Buffer text, data;
  for (std::uint32_t i = 0; i < 0x200; ++i) text.push_back(static_cast<unsigned char>((seed >> (i % 4 * 8)) + i));
  for (std::uint32_t i = 0; i < 0x80; ++i) data.push_back(static_cast<unsigned char>(seed * 31 + i));
  // Offsets, addresses and sizes each have seven text slots followed by the data slots, hence 0x00
  // and 0x1C. Slots left at zero are unused.
  be32(dol, 0x00, 0x100);                // text 0 offset
  be32(dol, 0x48, 0x80004000);           // text 0 address
  be32(dol, 0x90, static_cast<std::uint32_t>(text.size()));
  be32(dol, 0x1C, static_cast<std::uint32_t>(0x100 + text.size()));  // data 0 offset
  be32(dol, 0x64, 0x80100000);           // data 0 address
  be32(dol, 0xAC, static_cast<std::uint32_t>(data.size()));
  be32(dol, 0xD8, 0x80200000);           // bss
  be32(dol, 0xDC, 0x1000);
  be32(dol, 0xE0, 0x80004000);           // entry point
  dol.insert(dol.end(), text.begin(), text.end());
  dol.insert(dol.end(), data.begin(), data.end());
  return dol;
}

// Derived from the ID so that build_disc and write_image reach the same key independently. The ID
// must not be empty; it repeats over the 16 bytes, and sums wrap: with the default ID, byte 6 is
// 0xA0 + 42 + 'S' = 0x11D, stored as 0x1D.
std::array<unsigned char, 16> title_key_of(const DiscSpec& spec) {
  std::array<unsigned char, 16> title_key{};
  for (std::size_t i = 0; i < 16; ++i) title_key[i] = static_cast<unsigned char>(0xA0 + i * 7 + spec.id[i % spec.id.size()]);
  return title_key;
}

std::vector<unsigned char> build_disc(const DiscSpec& spec) {
  if (!spec.wii) return build_volume(spec, 0);

  const Buffer volume = build_volume(spec, 2);
  const std::array<unsigned char, 16> title_key = title_key_of(spec);
  auto [clusters, h3] = build_partition_data(volume, title_key, spec.encrypt);

  constexpr std::uint64_t kPartition = 0x50000;
  // Relative to the partition. The H3 table is 0x18000 bytes long, so it ends exactly where the
  // data begins.
  constexpr std::uint64_t kTmd = 0x2C0, kH3 = 0x8000, kData = 0x20000;
  Buffer disc(kPartition + kData, 0);
  std::copy(volume.begin(), volume.begin() + 0x80, disc.begin());  // outer header: id, title, magic
  std::fill(disc.begin() + 0x420, disc.begin() + 0x440, 0);
  be32(disc, 0x40000, 1);
  // Offsets here are in 4-byte units: the table at 0x40020 is stored as 0x10008.
  be32(disc, 0x40004, 0x40020 >> 2);
  be32(disc, 0x40020, kPartition >> 2);
  be32(disc, 0x40024, 0);  // data partition
  be32(disc, 0x4E000, 2);  // region: PAL

  Buffer head(kTmd + 0x208, 0);
  be32(head, 0, 0x00010001);  // signature type
  const char issuer[] = "Root-CA00000001-XS00000003";
  std::copy(issuer, issuer + sizeof issuer - 1, head.begin() + 0x140);
  Buffer title_id(8, 0);
  be32(title_id, 0, 0x00010000);
  // Needs an ID of at least four characters.
  std::copy(spec.id.begin(), spec.id.begin() + 4, title_id.begin() + 4);
  std::copy(title_id.begin(), title_id.end(), head.begin() + 0x1DC);
  unsigned char iv[16] = {};
  // The IV is the title ID followed by eight zero bytes, so a reader can rebuild it from the
  // ticket.
  std::memcpy(iv, title_id.data(), 8);
  std::array<unsigned char, 16> wrapped = title_key;
  aes_cbc_encrypt(spec.common_key, iv, wrapped.data(), 16);
  std::copy(wrapped.begin(), wrapped.end(), head.begin() + 0x1BF);
  head[0x1F1] = 0;
  be32(head, 0x2A4, 0x208);
  be32(head, 0x2A8, kTmd >> 2);
  be32(head, 0x2AC, 0);
  be32(head, 0x2B0, 0);
  be32(head, 0x2B4, kH3 >> 2);
  be32(head, 0x2B8, kData >> 2);
  be32(head, 0x2BC, static_cast<std::uint32_t>(clusters.size() >> 2));
  // TMD: signature type, issuer, title ID and one content (the partition's data).
  be32(head, kTmd, 0x00010001);
  const char tmd_issuer[] = "Root-CA00000001-CP00000004";
  std::copy(tmd_issuer, tmd_issuer + sizeof tmd_issuer - 1, head.begin() + kTmd + 0x140);
  std::copy(title_id.begin(), title_id.end(), head.begin() + kTmd + 0x18C);
  be16(head, kTmd + 0x1DE, 1);
  be32(head, kTmd + 0x1E4, 0);
  be16(head, kTmd + 0x1EA, 3);
  head[kTmd + 0x1F3] = static_cast<unsigned char>(0x18000 & 0xFF);
  // Ties the TMD to the data: this hash covers H3, which covers the groups below it.
  sha1(h3.data(), h3.size(), &head[kTmd + 0x1F4]);
  put(disc, kPartition, head);
  put(disc, kPartition + kH3, h3);
  put(disc, kPartition + kData, clusters);
  return disc;
}

std::expected<void, std::string> write_image(const std::vector<unsigned char>& disc, const std::filesystem::path& out,
                                            const DiscSpec* spec) {
  std::string ext = out.extension().string();
  // Makes ".ISO" work like ".iso". The unsigned char parameter matters, as tolower is undefined
  // for negative values other than EOF.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  Buffer image;
  const Buffer* bytes = &image;
  if (ext == ".iso" || ext == ".gcm") {
    bytes = &disc;  // written as is, without a second copy
  } else if (ext == ".wia") {
    // Only Wii discs from build_disc have the partition layout this writer expects.
    if (spec == nullptr || !spec->wii) return std::unexpected(std::string("WIA output is for Wii discs"));
    image = build_wia(disc, title_key_of(*spec), spec->encrypt);
  } else if (ext == ".nfs") {
    if (spec == nullptr) return std::unexpected(std::string("NFS output needs the disc's key"));
    return write_nfs(disc, out, spec->nfs_key);
  } else if (ext == ".ciso") {
    constexpr std::size_t kBlock = 0x8000;
    image.assign(0x8000, 0);
    std::copy_n("CISO", 4, image.begin());
    le32(image, 4, kBlock);
    const std::size_t blocks = align(disc.size(), kBlock) / kBlock;
    // The 0x8000-byte header has 8 bytes of fields and one map byte per block, leaving room for
    // 0x7FF8 blocks, just under 1 GiB.
    if (blocks > 0x7FF8) return std::unexpected(std::string("the disc is too large for a CISO image"));
    for (std::size_t i = 0; i < blocks; ++i) {
      const auto* b = &disc[i * kBlock];
      const std::size_t n = std::min(kBlock, disc.size() - i * kBlock);
      // A zero block is left out and its map byte stays 0; block 0 is stored regardless.
      if (std::all_of(b, b + n, [](unsigned char c) { return c == 0; }) && i != 0) continue;
      image[8 + i] = 1;
      image.insert(image.end(), b, b + n);
      image.resize(align(image.size(), kBlock), 0);
    }
  } else if (ext == ".wbfs") {
    constexpr unsigned kHdShift = 9, kWbfsShift = 21;
    constexpr std::size_t kWbfs = std::size_t{1} << kWbfsShift;
    // Counts 0x8000-byte sectors, 64 to a 2 MiB block, giving 4482 map entries.
    constexpr std::size_t kBlocks = (143432 * 2) >> (kWbfsShift - 15);
    image.assign(kWbfs, 0);
    std::copy_n("WBFS", 4, image.begin());
    image[8] = kHdShift;
    image[9] = kWbfsShift;
    image[12] = 1;  // disc slot 0 in use
    std::copy_n(disc.begin(), 0x100, image.begin() + (1 << kHdShift));
    const std::size_t table = (1 << kHdShift) + 0x100;
    // Block 0 holds the headers and the map, so data starts at 1 and a map value of 0 can mean an
    // absent block.
    std::uint16_t next = 1;
    for (std::size_t i = 0; i * kWbfs < disc.size() && i < kBlocks; ++i) {
      const auto* b = &disc[i * kWbfs];
      const std::size_t n = std::min(kWbfs, disc.size() - i * kWbfs);
      if (std::all_of(b, b + n, [](unsigned char c) { return c == 0; })) continue;
      be16(image, table + i * 2, next++);
      image.insert(image.end(), b, b + n);
      // Padding keeps block numbers and file positions in step. Three blocks with an empty middle
      // one give the map 1, 0, 2 and a 6 MiB image.
      image.resize(align(image.size(), kWbfs), 0);
    }
    // Size in 512-byte sectors, known only after the loop.
    be32(image, 4, static_cast<std::uint32_t>(image.size() >> kHdShift));
  } else {
    return std::unexpected("unknown image type '" + ext + "' (use .iso, .gcm, .ciso or .wbfs)");
  }
  // Written under a temporary name in the same folder and then renamed, so a failed write does not
  // leave a cut-off image under the final name.
  auto temp = out;
  temp += ".partial";
  {
    std::ofstream f(temp, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
    if (!f) return std::unexpected("could not write " + temp.string());
  }
  std::error_code ec;
  std::filesystem::rename(temp, out, ec);
  if (ec) return std::unexpected(ec.message());
  return {};
}

}  // namespace lumo::author
