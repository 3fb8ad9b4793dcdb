#include "disc/wia.hpp"

#include <bzlib.h>
#include <lzma.h>
#include <zstd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <span>
#include <system_error>
#include <type_traits>
#include <vector>

#include "disc/junk.hpp"
#include "disc/volume.hpp"

namespace lumo::disc {

namespace {

constexpr std::uint64_t kSector = 0x8000;
constexpr std::uint64_t kSectorData = 0x7C00;
// wit writes 40 MiB chunks by default; larger ones would only cost memory.
constexpr std::uint32_t kMaxChunk = 128u << 20;
constexpr std::uint32_t kMaxEntries = 1u << 22;

enum Compression : std::uint32_t { kNone = 0, kPurge = 1, kBzip2 = 2, kLzma = 3, kLzma2 = 4, kZstd = 5 };

using Bytes = std::vector<unsigned char>;

// ---- decompressors; each stops at `limit` output bytes so a bomb cannot exhaust memory ----

// Why a decoder gave up; the image, which knows its name and what was being decoded, words it.
enum class Fault { Corrupt, BadSettings, NoMemory };

std::expected<Bytes, Fault> inflate_bzip2(const Bytes& in, std::size_t limit) {
  bz_stream s{};
  if (BZ2_bzDecompressInit(&s, 0, 0) != BZ_OK) return std::unexpected(Fault::NoMemory);
  Bytes out(limit);
  s.next_in = reinterpret_cast<char*>(const_cast<unsigned char*>(in.data()));
  s.avail_in = static_cast<unsigned>(in.size());
  s.next_out = reinterpret_cast<char*>(out.data());
  s.avail_out = static_cast<unsigned>(out.size());
  int rc = BZ_OK;
  while (rc == BZ_OK && s.avail_out > 0 && s.avail_in > 0) rc = BZ2_bzDecompress(&s);
  std::size_t produced = limit - s.avail_out;
  BZ2_bzDecompressEnd(&s);
  if (rc == BZ_MEM_ERROR) return std::unexpected(Fault::NoMemory);
  if (rc != BZ_OK && rc != BZ_STREAM_END) return std::unexpected(Fault::Corrupt);
  out.resize(produced);
  return out;
}

std::expected<Bytes, Fault> inflate_lzma(const Bytes& in, std::size_t limit, Compression method,
                                         const unsigned char* props, unsigned props_len) {
  lzma_options_lzma options{};
  lzma_filter filters[2];
  if (method == kLzma) {
    if (props_len < 5 || props[0] >= 9 * 5 * 5) return std::unexpected(Fault::BadSettings);
    unsigned d = props[0];
    options.lc = d % 9;
    d /= 9;
    options.pb = d / 5;
    options.lp = d % 5;
    options.dict_size = le32(props + 1);
    filters[0].id = LZMA_FILTER_LZMA1;
  } else {
    if (props_len < 1 || props[0] > 40) return std::unexpected(Fault::BadSettings);
    const unsigned p = props[0];
    options.dict_size = p == 40 ? 0xFFFFFFFFu : ((2u | (p & 1u)) << (p / 2 + 11));
    filters[0].id = LZMA_FILTER_LZMA2;
  }
  // Each chunk is decoded on its own, so no match reaches further back than the chunk's own output: a
  // larger dictionary buys nothing and costs memory.
  const std::uint32_t most = static_cast<std::uint32_t>(std::min<std::size_t>(limit, 64u << 20));
  options.dict_size = std::clamp<std::uint32_t>(options.dict_size, LZMA_DICT_SIZE_MIN, std::max(most, LZMA_DICT_SIZE_MIN));
  filters[0].options = &options;
  filters[1].id = LZMA_VLI_UNKNOWN;
  lzma_stream s = LZMA_STREAM_INIT;
  if (const lzma_ret started = lzma_raw_decoder(&s, filters); started != LZMA_OK) {
    return std::unexpected(started == LZMA_MEM_ERROR ? Fault::NoMemory : Fault::BadSettings);
  }
  Bytes out(limit);
  s.next_in = in.data();
  s.avail_in = in.size();
  s.next_out = out.data();
  s.avail_out = out.size();
  lzma_ret rc = LZMA_OK;
  while (rc == LZMA_OK && s.avail_out > 0 && s.avail_in > 0) rc = lzma_code(&s, LZMA_RUN);
  if (rc == LZMA_OK && s.avail_out > 0) rc = lzma_code(&s, LZMA_FINISH);
  std::size_t produced = limit - s.avail_out;
  lzma_end(&s);
  if (rc == LZMA_MEM_ERROR) return std::unexpected(Fault::NoMemory);
  if (rc != LZMA_OK && rc != LZMA_STREAM_END && rc != LZMA_BUF_ERROR) return std::unexpected(Fault::Corrupt);
  out.resize(produced);
  return out;
}

// One Zstandard decoder per image, reused for every chunk: making one costs more than a small
// chunk's decoding.
struct ZstdDecoder {
  struct Free {
    void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
  };
  std::unique_ptr<ZSTD_DCtx, Free> context;
};

// Decodes a chunk into `out`, stopping when it is full; gives how many bytes came.
std::expected<std::size_t, Fault> inflate_zstd_into(ZstdDecoder& decoder, std::span<const unsigned char> in,
                                                    std::span<unsigned char> out) {
  if (!decoder.context) decoder.context.reset(ZSTD_createDCtx());
  ZSTD_DCtx* s = decoder.context.get();
  if (s == nullptr) return std::unexpected(Fault::NoMemory);
  // A chunk that failed half-way leaves the decoder mid-frame; every chunk starts afresh.
  ZSTD_DCtx_reset(s, ZSTD_reset_session_only);
  ZSTD_inBuffer ib{in.data(), in.size(), 0};
  ZSTD_outBuffer ob{out.data(), out.size(), 0};
  std::size_t rc = 1;
  while (ib.pos < ib.size && ob.pos < ob.size && rc != 0) {
    rc = ZSTD_decompressStream(s, &ob, &ib);
    if (ZSTD_isError(rc)) return std::unexpected(Fault::Corrupt);
  }
  return ob.pos;
}

std::expected<Bytes, Fault> inflate_zstd(ZstdDecoder& decoder, const Bytes& in, std::size_t limit) {
  Bytes out(limit);
  auto n = inflate_zstd_into(decoder, in, out);
  if (!n) return std::unexpected(n.error());
  out.resize(*n);
  return out;
}

// Bytes left uninitialised when a buffer grows: group buffers are always written before they are read.
template <class T>
struct NoInit : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = NoInit<U>;
  };
  NoInit() = default;
  template <class U>
  NoInit(const NoInit<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... A>
  void construct(U* p, A&&... a) {
    ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
  }
};
using Scratch = std::vector<unsigned char, NoInit<unsigned char>>;

struct Group {
  std::uint64_t file_offset;
  std::uint32_t size;
  bool compressed;
  std::uint32_t packed_size;
};

struct RawEntry {
  std::uint64_t offset, size;  // offset rounded down to a sector
  std::uint32_t first_group, groups;
};

struct PartData {
  std::uint32_t first_sector, sectors, first_group, groups;
};

struct Partition {
  std::uint64_t data_start;  // disc offset of the first data sector (pd[0])
  std::array<PartData, 2> pd;
};

// What decoding needs besides the image's tables: one per decoding thread.
struct Decoder {
  Scratch stored;
  ZstdDecoder zstd;
};

// One group of a read, as decoding needs it.
struct GroupKey {
  std::uint32_t index;
  bool partition;
  std::uint64_t data_offset;
  std::uint64_t length;
  bool operator==(const GroupKey&) const = default;
};

class WiaBlob;

// A second thread that decodes one group ahead of the reader. It starts with its first job, so an
// image read in small pieces (inspection, the fuzzer) never starts it.
class GroupAhead {
 public:
  explicit GroupAhead(const WiaBlob& blob) : blob_(blob) {}
  ~GroupAhead();
  GroupAhead(const GroupAhead&) = delete;
  GroupAhead& operator=(const GroupAhead&) = delete;

  // Begins decoding `key` unless a group is being decoded; a result nobody took is dropped.
  void start(const GroupKey& key);
  // When `key` is the group begun last, waits for it and gives its outcome, its bytes in `out`.
  std::optional<std::expected<void, std::string>> take(const GroupKey& key, std::span<unsigned char> out);

 private:
  void run();

  const WiaBlob& blob_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<GroupKey> key_;
  bool busy_ = false, stopping_ = false;
  std::optional<std::expected<void, std::string>> outcome_;
  Scratch data_;
  Decoder decoder_;
  std::thread thread_;
};

// One partition's data as stored: 0x7C00 bytes per sector, already decrypted.
class WiaPartitionVolume final : public Volume {
 public:
  WiaPartitionVolume(WiaBlob& blob, Partition p) : blob_(blob), part_(p) {}
  std::uint64_t size() const override;
  std::expected<void, std::string> read(std::uint64_t offset, std::span<unsigned char> out) override;
  unsigned offset_shift() const override { return 2; }

 private:
  WiaBlob& blob_;
  Partition part_;
};

class WiaBlob final : public BlobReader {
 public:
  static std::expected<std::unique_ptr<BlobReader>, std::string> open(RawFile f) {
    auto b = std::unique_ptr<WiaBlob>(new WiaBlob(std::move(f)));
    if (auto r = b->load(); !r) return std::unexpected(r.error());
    return std::unique_ptr<BlobReader>(std::move(b));
  }

  std::uint64_t size() const override { return iso_size_; }
  const char* format() const override { return rvz_ ? "RVZ" : "WIA"; }

  std::expected<void, std::string> read(std::uint64_t offset, std::span<unsigned char> out) override {
    if (offset > iso_size_ || out.size() > iso_size_ - offset) {
      return std::unexpected(damaged(std::string("a read runs past the end of the disc in the ") + format() + " image."));
    }
    while (!out.empty()) {
      if (offset < 0x80) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), 0x80 - offset));
        std::memcpy(out.data(), dhead_.data() + offset, n);
        out = out.subspan(n);
        offset += n;
        continue;
      }
      const RawEntry* entry = nullptr;
      for (const auto& r : raw_) {
        if (offset >= r.offset && offset < r.offset + r.size) {
          entry = &r;
          break;
        }
      }
      std::size_t n;
      if (entry == nullptr) {
        // Partition data is served decrypted through open_partition(); anything else is zeros.
        std::uint64_t next = iso_size_;
        for (const auto& r : raw_) {
          if (r.offset > offset) next = std::min(next, r.offset);
        }
        for (const auto& p : parts_) {
          const std::uint64_t start = std::uint64_t{p.pd[0].first_sector} * kSector;
          const std::uint64_t end = std::uint64_t{p.pd[1].first_sector + p.pd[1].sectors} * kSector;
          if (offset >= start && offset < std::max(end, start + std::uint64_t{p.pd[0].sectors} * kSector)) {
            return std::unexpected(std::string("Encrypted partition bytes cannot be read from a WIA or RVZ image."));
          }
        }
        n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), next - offset));
        std::fill(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n), 0);
      } else {
        const std::uint64_t rel = offset - entry->offset;
        const std::uint64_t g = rel / chunk_;
        if (g >= entry->groups) return std::unexpected(damaged(of_image("a raw data entry") + " has too few groups."));
        const std::uint64_t group_start = g * chunk_;
        const std::uint64_t group_len = std::min<std::uint64_t>(chunk_, entry->size - group_start);
        const std::uint32_t index = entry->first_group + static_cast<std::uint32_t>(g);
        const std::uint64_t within = rel - group_start;
        n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), group_len - within));
        if (within == 0 && n == group_len) {
          const auto key_of = [&](std::uint64_t gi) -> std::optional<GroupKey> {
            if (gi >= entry->groups || gi * chunk_ >= entry->size) return std::nullopt;
            return GroupKey{entry->first_group + static_cast<std::uint32_t>(gi), false, entry->offset + gi * chunk_,
                            std::min<std::uint64_t>(chunk_, entry->size - gi * chunk_)};
          };
          if (auto r = group_into(*key_of(g), out.first(n), key_of(g + 1), key_of(g + 2)); !r) return r;
        } else {
          auto data = group_data(index, group_len, false, entry->offset + group_start);
          if (!data) return std::unexpected(data.error());
          std::memcpy(out.data(), (*data)->data() + within, n);
        }
      }
      out = out.subspan(n);
      offset += n;
    }
    return {};
  }

  // WIA and RVZ keep partitions decrypted: no key needed.
  std::expected<std::unique_ptr<Volume>, std::string> open_partition(const PartitionLocation& where,
                                                                      const KeySource&) override {
    const std::uint64_t partition_offset = where.offset;
    for (const auto& p : parts_) {
      // pd[0] begins after the partition's unencrypted area (ticket, TMD, certificates, H3).
      const std::uint64_t start = std::uint64_t{p.pd[0].first_sector} * kSector;
      if (start > partition_offset && start - partition_offset <= 0x20000 + kSector) {
        return std::unique_ptr<Volume>(new WiaPartitionVolume(*this, p));
      }
    }
    return std::unexpected(damaged(std::string("the ") + format() + " image does not hold the data partition."));
  }

  // Partition data: sector `s` counts from pd[0].first_sector.
  std::expected<void, std::string> read_partition(const Partition& p, std::uint64_t offset, std::span<unsigned char> out) {
    while (!out.empty()) {
      const std::uint64_t sector = p.pd[0].first_sector + offset / kSectorData;
      const PartData* pd = nullptr;
      for (const auto& d : p.pd) {
        if (sector >= d.first_sector && sector < std::uint64_t{d.first_sector} + d.sectors) pd = &d;
      }
      if (pd == nullptr) return std::unexpected(damaged(of_image("a read runs past the end of a partition") + "."));
      const std::uint64_t per_group = chunk_ / kSector;
      const std::uint64_t rel_sector = sector - pd->first_sector;
      const std::uint64_t g = rel_sector / per_group;
      if (g >= pd->groups) return std::unexpected(damaged(of_image("a partition entry") + " has too few groups."));
      const std::uint64_t sectors_in_group = std::min<std::uint64_t>(per_group, pd->sectors - g * per_group);
      const std::uint64_t group_data_start = (std::uint64_t{pd->first_sector} - p.pd[0].first_sector + g * per_group) * kSectorData;
      const std::uint32_t index = pd->first_group + static_cast<std::uint32_t>(g);
      const std::uint64_t group_len = sectors_in_group * kSectorData;
      const std::uint64_t data_offset = (pd->first_sector - p.pd[0].first_sector + g * per_group) * kSector;
      const std::uint64_t within = offset - group_data_start;
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), group_len - within));
      if (within == 0 && n == group_len) {
        const auto key_of = [&](std::uint64_t gi) -> std::optional<GroupKey> {
          if (gi >= pd->groups || gi * per_group >= pd->sectors) return std::nullopt;
          return GroupKey{pd->first_group + static_cast<std::uint32_t>(gi), true,
                          (pd->first_sector - p.pd[0].first_sector + gi * per_group) * kSector,
                          std::min<std::uint64_t>(per_group, pd->sectors - gi * per_group) * kSectorData};
        };
        if (auto r = group_into(*key_of(g), out.first(n), key_of(g + 1), key_of(g + 2)); !r) return r;
      } else {
        auto data = group_data(index, group_len, true, data_offset);
        if (!data) return std::unexpected(data.error());
        std::memcpy(out.data(), (*data)->data() + within, n);
      }
      out = out.subspan(n);
      offset += n;
    }
    return {};
  }

  std::uint64_t partition_size(const Partition& p) const {
    const auto& last = p.pd[1].sectors ? p.pd[1] : p.pd[0];
    return (std::uint64_t{last.first_sector} + last.sectors - p.pd[0].first_sector) * kSectorData;
  }

  // "<part> of the RVZ image", so every message names the container and what in it is damaged.
  std::string of_image(const std::string& part) const { return part + " of the " + format() + " image"; }

  std::string fault_text(Fault fault, const char* part) const {
    switch (fault) {
      case Fault::Corrupt: break;
      case Fault::BadSettings: return damaged(std::string("the LZMA settings in the ") + format() + " header are not valid.");
      case Fault::NoMemory: return std::string("There is not enough memory to decompress the ") + format() + " image.";
    }
    return damaged(of_image(part) + " is corrupt.");
  }

 private:
  explicit WiaBlob(RawFile f) : file_(std::move(f)) {}

  std::expected<void, std::string> load() {
    unsigned char magic[4];
    if (auto r = file_.read(0, magic); !r) return r;
    rvz_ = std::memcmp(magic, "RVZ\x01", 4) == 0;
    const std::string header = std::string("the ") + format() + " header";
    if (file_.size() < 0x48 + 0xDC) return std::unexpected(damaged(header + " is cut short."));
    Bytes head(0x48);
    if (auto r = file_.read(0, head); !r) return r;
    const std::uint32_t disc_size = be32(&head[0x0C]);
    iso_size_ = be64(&head[0x24]);
    if (disc_size < 0xDC || disc_size > 0x1000 || iso_size_ == 0 || iso_size_ > (16ull << 30)) {
      return std::unexpected(damaged(header + " is not valid."));
    }
    Bytes disc(disc_size);
    if (auto r = file_.read(0x48, disc); !r) return r;
    compression_ = static_cast<Compression>(be32(&disc[4]));
    chunk_ = be32(&disc[0x0C]);
    std::memcpy(dhead_.data(), &disc[0x10], 0x80);
    const std::uint32_t n_part = be32(&disc[0x90]);
    const std::uint32_t part_size = be32(&disc[0x94]);
    const std::uint64_t part_off = be64(&disc[0x98]);
    const std::uint32_t n_raw = be32(&disc[0xB4]);
    const std::uint64_t raw_off = be64(&disc[0xB8]);
    const std::uint32_t raw_size = be32(&disc[0xC0]);
    const std::uint32_t n_groups = be32(&disc[0xC4]);
    const std::uint64_t group_off = be64(&disc[0xC8]);
    const std::uint32_t group_size = be32(&disc[0xD0]);
    compr_len_ = std::min<unsigned>(disc[0xD4], 7);
    std::memcpy(compr_data_.data(), &disc[0xD5], 7);

    const bool chunk_ok = rvz_ ? (chunk_ >= kSector && ((chunk_ < 0x200000 && (chunk_ & (chunk_ - 1)) == 0) ||
                                                         chunk_ % 0x200000 == 0))
                               : (chunk_ != 0 && chunk_ % 0x200000 == 0);
    if (!chunk_ok || chunk_ > kMaxChunk) return std::unexpected(damaged("the chunk size in " + header + " is not valid."));
    if (compression_ > (rvz_ ? kZstd : kLzma2) || (rvz_ && compression_ == kPurge)) {
      return std::unexpected(damaged("the compression method in " + header + " is not known."));
    }
    if (n_part > 64 || n_raw > kMaxEntries || n_groups > kMaxEntries) {
      return std::unexpected(damaged(of_image("the tables") + " are too large."));
    }

    // Partition entries: stored uncompressed.
    if (n_part > 0) {
      if (part_size < 48 || part_size > 0x1000) {
        return std::unexpected(damaged(of_image("the partition table") + " is not valid."));
      }
      Bytes parts(std::uint64_t{n_part} * part_size);
      if (part_off > file_.size() || parts.size() > file_.size() - part_off) {
        return std::unexpected(damaged(of_image("the partition table") + " lies outside the file."));
      }
      if (auto r = file_.read(part_off, parts); !r) return r;
      for (std::uint32_t i = 0; i < n_part; ++i) {
        const unsigned char* e = &parts[i * part_size];
        Partition p{};
        for (int k = 0; k < 2; ++k) {
          const unsigned char* d = e + 16 + k * 16;
          p.pd[k] = {be32(d), be32(d + 4), be32(d + 8), be32(d + 12)};
          if (std::uint64_t{p.pd[k].first_group} + p.pd[k].groups > n_groups) {
            return std::unexpected(damaged(of_image("a partition") + " points past the group table."));
          }
        }
        p.data_start = std::uint64_t{p.pd[0].first_sector} * kSector;
        parts_.push_back(p);
      }
    }

    auto raw_table = read_table(raw_off, raw_size, std::uint64_t{n_raw} * 24, "the raw data table");
    if (!raw_table) return std::unexpected(raw_table.error());
    for (std::uint32_t i = 0; i < n_raw; ++i) {
      const unsigned char* e = &(*raw_table)[i * 24];
      const std::uint64_t off = be64(e), size = be64(e + 8);
      const std::uint64_t start = off & ~(kSector - 1);
      RawEntry r{start, size + (off - start), be32(e + 16), be32(e + 20)};
      if (off > iso_size_ || size > iso_size_ - off || std::uint64_t{r.first_group} + r.groups > n_groups) {
        return std::unexpected(damaged(of_image("a raw data entry") + " is not valid."));
      }
      raw_.push_back(r);
    }

    const std::uint64_t group_entry = rvz_ ? 12 : 8;
    auto group_table = read_table(group_off, group_size, std::uint64_t{n_groups} * group_entry, "the group table");
    if (!group_table) return std::unexpected(group_table.error());
    for (std::uint32_t i = 0; i < n_groups; ++i) {
      const unsigned char* e = &(*group_table)[i * group_entry];
      std::uint32_t size = be32(e + 4);
      bool compressed = compression_ != kNone;
      std::uint32_t packed = 0;
      if (rvz_) {
        compressed = compressed && (size & 0x80000000u);
        size &= 0x7FFFFFFFu;
        packed = be32(e + 8);
      }
      Group g{std::uint64_t{be32(e)} * 4, size, compressed, packed};
      if (g.file_offset > file_.size() || g.size > file_.size() - g.file_offset) {
        return std::unexpected(damaged(of_image("a group") + " lies past the end of the file."));
      }
      groups_.push_back(g);
    }
    return {};
  }

  // The raw and group tables are compressed with the image's method.
  std::expected<Bytes, std::string> read_table(std::uint64_t offset, std::uint32_t stored, std::uint64_t expect,
                                               const char* table) {
    if (expect == 0) return Bytes{};
    if (offset > file_.size() || stored > file_.size() - offset || expect > (64ull << 20)) {
      return std::unexpected(damaged(of_image(table) + " lies outside the file."));
    }
    Bytes in(stored);
    if (auto r = file_.read(offset, in); !r) return std::unexpected(r.error());
    auto out = decompress(in, compression_, static_cast<std::size_t>(expect), reader_, 0, table);
    if (!out) return out;
    if (out->size() < expect) return std::unexpected(damaged(of_image(table) + " is cut short."));
    return out;
  }

  // `part` names what is decoded ("the group table", "a compressed group") for the messages.
  std::expected<Bytes, std::string> decompress(const Bytes& in, Compression method, std::size_t limit, Decoder& decoder,
                                               std::size_t purge_prefix, const char* part) const {
    std::expected<Bytes, Fault> out;
    switch (method) {
      case kNone: return Bytes(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(std::min(limit, in.size())));
      case kPurge: return purge(in, limit, purge_prefix, part);
      case kBzip2: out = inflate_bzip2(in, limit); break;
      case kLzma:
      case kLzma2: out = inflate_lzma(in, limit, method, compr_data_.data(), compr_len_); break;
      case kZstd: out = inflate_zstd(decoder.zstd, in, limit); break;
    }
    if (!out) return std::unexpected(fault_text(out.error(), part));
    return std::move(*out);
  }

  // PURGE: exception lists stay ahead of the segments and are copied through unchanged by the caller.
  // Only WIA images use PURGE.
  static std::expected<Bytes, std::string> purge(const Bytes& in, std::size_t limit, std::size_t prefix, const char* part) {
    Bytes out(limit, 0);
    if (in.size() < 20) return std::unexpected(damaged(std::string(part) + " of the WIA image is cut short."));
    // The exception lists are copied ahead of the data; lying counts make them longer than a group.
    if (prefix > limit) return std::unexpected(damaged("a hash exception list in a group of the WIA image is too long."));
    std::size_t pos = prefix;
    std::memcpy(out.data(), in.data(), std::min(prefix, in.size()));
    std::size_t produced = prefix;
    while (pos + 8 <= in.size() - 20) {
      const std::uint64_t off = be32(&in[pos]), size = be32(&in[pos + 4]);
      pos += 8;
      if (size > in.size() - 20 - pos || prefix + off + size > limit) {
        return std::unexpected(damaged(std::string("a PURGE segment in ") + part + " of the WIA image is not valid."));
      }
      std::memcpy(out.data() + prefix + off, &in[pos], size);
      produced = std::max<std::size_t>(produced, prefix + off + size);
      pos += size;
    }
    return out;
  }

  // The decoded bytes of one group, `length` bytes long; the last group is cached.
  std::expected<const Scratch*, std::string> group_data(std::uint32_t index, std::uint64_t length, bool partition,
                                                        std::uint64_t data_offset) {
    if (index == cached_ && cache_.size() == length) return &cache_;
    cached_ = UINT32_MAX;
    cache_.resize(length);
    if (auto r = decode_group(reader_, index, partition, data_offset, cache_); !r) return std::unexpected(r.error());
    cached_ = index;
    return &cache_;
  }

  // A group that a read covers whole is decoded straight into the reader's buffer. In a long read the
  // groups alternate between this thread and a second one: while this one decodes a group, the other
  // decodes the one after it (`next`, then `after_next` once `next` is taken from it).
  std::expected<void, std::string> group_into(const GroupKey& key, std::span<unsigned char> out,
                                              const std::optional<GroupKey>& next,
                                              const std::optional<GroupKey>& after_next) {
    if (key.index == cached_ && cache_.size() == out.size()) {
      std::memcpy(out.data(), cache_.data(), out.size());
      return {};
    }
    if (auto taken = ahead_.take(key, out)) {
      if (after_next) ahead_.start(*after_next);
      return *taken;
    }
    if (next) ahead_.start(*next);
    return decode_group(reader_, key.index, key.partition, key.data_offset, out);
  }

  // Writes every byte of `out` (the group's decoded length). A group stored as empty is zeros; one
  // that gives fewer bytes than its length was cut, so it is refused rather than padded.
  std::expected<void, std::string> decode_group(Decoder& decoder, std::uint32_t index, bool partition,
                                                std::uint64_t data_offset, std::span<unsigned char> out) const {
    const std::uint64_t length = out.size();
    if (index >= groups_.size()) return std::unexpected(damaged(of_image("a group index") + " is out of range."));
    const Group& g = groups_[index];
    if (g.size == 0) {
      std::memset(out.data(), 0, out.size());
      return {};
    }
    const std::size_t lists = partition ? (chunk_ < 0x200000 ? 1 : chunk_ / 0x200000) : 0;
    Compression method = g.compressed ? compression_ : kNone;
    const char* part = method == kNone ? "a stored group" : "a compressed group";
    const auto ends_early = [&] { return std::unexpected(damaged(of_image(part) + " ends early.")); };
    // Nothing ahead of the data and nothing packed, as in GameCube images and most of any RVZ:
    // stored bytes are read, and compressed ones decoded, straight into place.
    if (lists == 0 && g.packed_size == 0 && (method == kNone || method == kZstd)) {
      std::size_t n = 0;
      if (method == kNone) {
        n = static_cast<std::size_t>(std::min<std::uint64_t>(g.size, length));
        if (auto r = file_.read(g.file_offset, out.first(n)); !r) return std::unexpected(r.error());
      } else {
        decoder.stored.resize(g.size);
        if (auto r = file_.read(g.file_offset, decoder.stored); !r) return std::unexpected(r.error());
        auto decoded = inflate_zstd_into(decoder.zstd, decoder.stored, out);
        if (!decoded) return std::unexpected(fault_text(decoded.error(), part));
        n = *decoded;
      }
      if (n < length) return ends_early();
      return {};
    }

    Bytes stored(g.size);
    if (auto r = file_.read(g.file_offset, stored); !r) return std::unexpected(r.error());
    const std::size_t max_exceptions = lists * (3328 * 22 + 2) + 4;
    const std::size_t body = g.packed_size ? g.packed_size : static_cast<std::size_t>(length);
    const std::size_t limit = max_exceptions + body;
    Bytes plain;
    if (method == kPurge) {
      const std::size_t prefix = exception_lists_size(stored, lists, true);
      auto p = purge(stored, std::min(limit, prefix + body), prefix, "a group");
      if (!p) return std::unexpected(p.error());
      plain = std::move(*p);
    } else {
      auto p = decompress(stored, method, limit, decoder, 0, part);
      if (!p) return std::unexpected(p.error());
      plain = std::move(*p);
    }
    // Skip the hash exception lists that precede Wii partition data.
    const auto lists_cut = [&] {
      return std::unexpected(damaged("a hash exception list in " + of_image("a group") + " is cut short."));
    };
    std::size_t pos = 0;
    for (std::size_t l = 0; l < lists; ++l) {
      if (pos + 2 > plain.size()) return lists_cut();
      pos += 2 + std::size_t{be16(&plain[pos])} * 22;
    }
    if (lists > 0 && (method == kNone || method == kPurge)) pos = (pos + 3) & ~std::size_t{3};
    if (pos > plain.size()) return lists_cut();

    if (g.packed_size == 0) {
      if (plain.size() - pos < length) return ends_early();
      std::memcpy(out.data(), plain.data() + pos, length);
      return {};
    }
    auto unpacked = unpack(plain, pos, data_offset, partition, out);
    if (!unpacked) return std::unexpected(unpacked.error());
    if (*unpacked < length) return ends_early();
    return {};
  }

  std::size_t exception_lists_size(const Bytes& stored, std::size_t lists, bool align) const {
    std::size_t pos = 0;
    for (std::size_t l = 0; l < lists && pos + 2 <= stored.size(); ++l) pos += 2 + std::size_t{be16(&stored[pos])} * 22;
    if (lists > 0 && align) pos = (pos + 3) & ~std::size_t{3};
    return std::min(pos, stored.size());
  }

  // RVZ packing: runs of stored bytes and of generated padding. Gives how many bytes of `dest` the
  // runs filled.
  static std::expected<std::size_t, std::string> unpack(const Bytes& in, std::size_t pos, std::uint64_t data_offset,
                                                        bool partition, std::span<unsigned char> dest) {
    const auto run_cut = [] { return std::unexpected(damaged("a packed run in a group of the RVZ image is cut short.")); };
    std::size_t out = 0;
    while (pos < in.size() && out < dest.size()) {
      if (pos + 4 > in.size()) return run_cut();
      std::uint32_t size = be32(&in[pos]);
      pos += 4;
      const bool junk = size & 0x80000000u;
      size &= 0x7FFFFFFFu;
      if (size > dest.size() - out) return std::unexpected(damaged("a packed run in a group of the RVZ image is too long."));
      if (junk) {
        if (pos + 68 > in.size()) return std::unexpected(damaged("a padding seed in a group of the RVZ image is cut short."));
        // Partition offsets count 0x8000 per sector although only 0x7C00 bytes are stored.
        const std::uint64_t at = partition ? data_offset / kSector * kSector + out / kSectorData * kSector + out % kSectorData
                                           : data_offset + out;
        JunkGenerator gen(&in[pos], at);
        gen.fill(dest.data() + out, size);
        pos += 68;
      } else {
        if (size > in.size() - pos) return run_cut();
        std::memcpy(dest.data() + out, &in[pos], size);
        pos += size;
      }
      out += size;
    }
    return out;
  }

  friend class WiaPartitionVolume;
  friend class GroupAhead;
  RawFile file_;
  bool rvz_ = false;
  std::uint64_t iso_size_ = 0;
  Compression compression_ = kNone;
  std::uint32_t chunk_ = 0;
  std::array<unsigned char, 0x80> dhead_{};
  std::array<unsigned char, 7> compr_data_{};
  unsigned compr_len_ = 0;
  std::vector<Partition> parts_;
  std::vector<RawEntry> raw_;
  std::vector<Group> groups_;
  std::uint32_t cached_ = UINT32_MAX;
  Scratch cache_;
  Decoder reader_;  // the reading thread's
  GroupAhead ahead_{*this};
};

GroupAhead::~GroupAhead() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void GroupAhead::start(const GroupKey& key) {
  {
    std::lock_guard lock(mutex_);
    if (busy_ || stopping_) return;
    if (!thread_.joinable()) {
      try {
        thread_ = std::thread([this] { run(); });
      } catch (const std::system_error&) {
        return;  // every group is then decoded on the reading thread
      }
    }
    key_ = key;
    busy_ = true;
  }
  changed_.notify_all();
}

std::optional<std::expected<void, std::string>> GroupAhead::take(const GroupKey& key, std::span<unsigned char> out) {
  std::unique_lock lock(mutex_);
  if (!key_ || *key_ != key) return std::nullopt;
  changed_.wait(lock, [&] { return !busy_; });
  key_.reset();
  // A decoder that threw (out of memory) hands the group back to the reading thread, where the
  // failure reaches the caller as any other would.
  if (!outcome_) return std::nullopt;
  if (!*outcome_) return std::unexpected(outcome_->error());
  std::memcpy(out.data(), data_.data(), out.size());
  return std::expected<void, std::string>{};
}

void GroupAhead::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stopping_ || busy_; });
    if (stopping_) return;
    const GroupKey key = *key_;
    lock.unlock();
    // Only this thread touches the buffer and the decoder while busy.
    std::optional<std::expected<void, std::string>> outcome;
    try {
      data_.resize(key.length);
      outcome = blob_.decode_group(decoder_, key.index, key.partition, key.data_offset, data_);
    } catch (const std::exception&) {
      outcome.reset();
    }
    lock.lock();
    outcome_ = std::move(outcome);
    busy_ = false;
    changed_.notify_all();
  }
}

std::uint64_t WiaPartitionVolume::size() const { return blob_.partition_size(part_); }

std::expected<void, std::string> WiaPartitionVolume::read(std::uint64_t offset, std::span<unsigned char> out) {
  if (offset > size() || out.size() > size() - offset) {
    return std::unexpected(damaged(blob_.of_image("a read runs past the end of a partition") + "."));
  }
  return blob_.read_partition(part_, offset, out);
}

}  // namespace

std::expected<std::unique_ptr<BlobReader>, std::string> open_wia(RawFile file) { return WiaBlob::open(std::move(file)); }

}  // namespace lumo::disc
