#include "disc/nfs.hpp"

#include <array>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/aes.hpp"
#include "disc/volume.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"

namespace lumo::disc {

namespace {

constexpr std::uint64_t kBlock = 0x8000;
constexpr std::uint64_t kHeader = 0x200;
constexpr std::uint64_t kPartSize = 0xFA00000;  // each hif_NNNNNN.nfs file
constexpr std::size_t kMaxRanges = 61;

struct Range {
  std::uint64_t start, count;
};

class NfsBlob final : public BlobReader {
 public:
  NfsBlob(std::vector<RawFile> parts, std::vector<Range> ranges, AesKey key, std::uint64_t size)
      : parts_(std::move(parts)), ranges_(std::move(ranges)), key_(key), size_(size) {}

  std::uint64_t size() const override { return size_; }
  const char* format() const override { return "NFS"; }
  // NFS decrypts whole blocks with its own key, so partition clusters come out in the clear.
  std::expected<std::unique_ptr<Volume>, std::string> open_partition(const PartitionLocation& where,
                                                                      const KeySource&) override {
    return make_wii_partition(*this, where, std::nullopt);
  }

  std::expected<void, std::string> read(std::uint64_t offset, std::span<unsigned char> out) override {
    if (offset > size_ || out.size() > size_ - offset) {
      return std::unexpected(damaged("a read runs past the end of the disc in the NFS image."));
    }
    while (!out.empty()) {
      const std::uint64_t block = offset / kBlock, within = offset % kBlock;
      if (block != cached_) {
        if (auto r = load(block); !r) {
          cached_ = UINT64_MAX;
          return r;
        }
        cached_ = block;
      }
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), kBlock - within));
      std::memcpy(out.data(), plain_.data() + within, n);
      out = out.subspan(n);
      offset += n;
    }
    return {};
  }

 private:
  std::expected<void, std::string> load(std::uint64_t block) {
    std::uint64_t physical = 0;
    bool present = false;
    for (const auto& r : ranges_) {
      if (block >= r.start && block < r.start + r.count) {
        physical += block - r.start;
        present = true;
        break;
      }
      physical += r.count;
    }
    if (!present) {
      plain_.fill(0);  // blocks outside every range are not stored: zeros
      return {};
    }
    // The parts form one stream after the header, so a block may straddle two parts.
    std::uint64_t at = kHeader + physical * kBlock;
    std::size_t filled = 0;
    while (filled < kBlock) {
      const std::uint64_t part = at / kPartSize, in_part = at % kPartSize;
      if (part >= parts_.size()) return std::unexpected(damaged("an NFS block lies past the last part."));
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock - filled, kPartSize - in_part));
      if (auto r = parts_[part].read(in_part, {encrypted_.data() + filled, n}); !r) return r;
      filled += n;
      at += n;
    }
    unsigned char iv[16] = {};
    for (int i = 0; i < 8; ++i) iv[8 + i] = static_cast<unsigned char>(block >> (56 - 8 * i));
    if (!platform::aes_cbc_decrypt(key_, iv, encrypted_, plain_)) return std::unexpected(damaged("an NFS block does not decrypt."));
    return {};
  }

  std::vector<RawFile> parts_;
  std::vector<Range> ranges_;
  AesKey key_;
  std::uint64_t size_;
  std::uint64_t cached_ = UINT64_MAX;
  std::array<unsigned char, kBlock> encrypted_{}, plain_{};
};

}  // namespace

std::expected<std::unique_ptr<BlobReader>, std::string> open_nfs(const std::filesystem::path& first_part, RawFile first) {
  unsigned char h[kHeader];
  if (first.size() < kHeader) return std::unexpected(damaged("the NFS header is cut short."));
  if (auto r = first.read(0, h); !r) return std::unexpected(r.error());
  if (std::memcmp(h + kHeader - 4, "SGGE", 4) != 0) return std::unexpected(damaged("the NFS header is not valid."));
  const std::uint32_t count = be32(h + 16);
  if (count > kMaxRanges) return std::unexpected(damaged("the NFS header is not valid."));
  std::vector<Range> ranges;
  std::uint64_t physical = 0, end = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    Range r{be32(h + 20 + i * 8), be32(h + 24 + i * 8)};
    physical += r.count;
    end = std::max(end, r.start + r.count);
    ranges.push_back(r);
  }

  const auto key_file = first_part.parent_path().parent_path() / "code" / "htk.bin";
  auto key_bytes = platform::read_file(key_file);
  if (!key_bytes || key_bytes->size() < 16) {
    return std::unexpected("This NFS image needs its key file, which is missing or too short: " +
                           platform::display_text(key_file) + ".");
  }
  AesKey key{};
  std::memcpy(key.data(), key_bytes->data(), 16);

  // All parts that the blocks need: hif_000000.nfs, hif_000001.nfs, ...
  const std::uint64_t stream = kHeader + physical * kBlock;
  const std::uint64_t part_count = (stream + kPartSize - 1) / kPartSize;
  std::vector<RawFile> parts;
  parts.push_back(std::move(first));
  std::uint64_t have = parts.front().size();
  for (std::uint64_t i = 1; i < part_count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "hif_%06llu.nfs", static_cast<unsigned long long>(i));
    const auto path = first_part.parent_path() / name;
    auto part = RawFile::open(path);
    if (!part) return std::unexpected("This NFS image is missing its part " + platform::display_text(path) + ".");
    part->set_container("NFS");
    have += part->size();
    parts.push_back(std::move(*part));
  }
  if (have < stream) return std::unexpected(damaged("the NFS parts are shorter than their blocks."));
  return std::unique_ptr<BlobReader>(new NfsBlob(std::move(parts), std::move(ranges), key, end * kBlock));
}

}  // namespace lumo::disc
