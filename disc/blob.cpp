/*
 * Gives every supported disc image the same face: a flat range of disc bytes, whatever container
 * holds them. open_blob picks a reader from the first four bytes of the file and moves the open
 * RawFile into it. The block containers read and check their header and tables in their own open,
 * so later reads index those tables after only a check against the disc size. BlockBlob cuts each
 * read at block boundaries and hands the pieces to read_in_block, while stored_as_is tells where
 * bytes lie unchanged in the image file. The GCZ reader keeps its last unpacked block, so reading
 * changes it and threads may not share one without a lock.
 */
#include "disc/blob.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <zlib.h>

#include "disc/nfs.hpp"
#include "disc/wia.hpp"
#include "platform/files.hpp"

namespace lumo::disc {

std::string damaged(std::string_view what) { return "The disc image is damaged: " + std::string(what); }

std::string damaged_fst(std::string_view what) { return "The disc's file-system table is damaged: " + std::string(what); }

namespace {

// ---- plain ISO / GCM ----
class PlainBlob final : public BlobReader {
 public:
  explicit PlainBlob(RawFile f) : file_(std::move(f)) {}
  std::uint64_t size() const override { return file_.size(); }
  std::expected<void, std::string> read(std::uint64_t offset, std::span<unsigned char> out) override {
    // The second test subtracts instead of adding, so a huge offset cannot wrap around and pass;
    // the first test keeps the subtraction from going below zero.
    if (offset > file_.size() || out.size() > file_.size() - offset) {
      return std::unexpected(damaged("a read runs past the end of the ISO image."));
    }
    return file_.read(offset, out);
  }
  const char* format() const override { return "ISO"; }
  std::optional<FileExtent> stored_as_is(std::uint64_t offset, std::uint64_t size) const override {
    // Here the answer is the whole range or nothing, while BlockBlob may give an extent shorter
    // than asked.
    if (offset > file_.size() || size > file_.size() - offset || size == 0) return std::nullopt;
    return FileExtent{file_.fd(), offset, size};
  }

 private:
  RawFile file_;
};

// A container of fixed-size blocks, each either stored somewhere in the file or absent (zeros).
class BlockBlob : public BlobReader {
 public:
  // On failure the pieces before the bad block have already been written to `out`.
  std::expected<void, std::string> read(std::uint64_t offset, std::span<unsigned char> out) override {
    if (offset > size() || out.size() > size() - offset) {
      return std::unexpected(damaged(std::string("a read runs past the end of the disc in the ") + format() + " image."));
    }
    while (!out.empty()) {
      const std::uint64_t block = offset / block_size_;
      const std::uint64_t within = offset % block_size_;
      // With 0x8000-byte blocks, 0x10000 bytes from offset 0x9000 split into 0x7000 from block 1,
      // 0x8000 from block 2 and 0x1000 from block 3.
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), block_size_ - within));
      if (auto r = read_in_block(block, within, out.first(n)); !r) return r;
      out = out.subspan(n);
      offset += n;
    }
    return {};
  }

  // Blocks stored whole and in order make one run, as long as each follows the last in the file.
  std::optional<FileExtent> stored_as_is(std::uint64_t offset, std::uint64_t size) const override {
    if (offset >= this->size() || size == 0) return std::nullopt;
    // A size past the end of the disc is shortened, not refused, so the caller has to go by the
    // length of the extent it gets.
    size = std::min(size, this->size() - offset);
    std::uint64_t block = offset / block_size_;
    const auto first = stored_at(block);
    if (!first) return std::nullopt;
    const std::uint64_t start = *first + offset % block_size_;
    std::uint64_t length = std::min(size, block_size_ - offset % block_size_);
    while (length < size) {
      const auto next = stored_at(++block);
      // Inside the loop `length` ends on a block boundary, so start + length is where the next
      // block must lie to continue the run. With 0x8000-byte blocks at 0x8000, 0x10000 and
      // 0x20000, a run from the first stops after 0x10000 bytes.
      if (!next || *next != start + length) break;
      length = std::min(size, length + block_size_);
    }
    // A trimmed last block may end early in the file; what is past the end reads as zeros elsewhere.
    if (start >= file_size()) return std::nullopt;
    return FileExtent{file_fd(), start, std::min(length, file_size() - start)};
  }

 protected:
  // `out` stays inside the one block and `block` lies within size(); read sees to both, so
  // implementations index their tables without a check of their own.
  virtual std::expected<void, std::string> read_in_block(std::uint64_t block, std::uint64_t within,
                                                         std::span<unsigned char> out) = 0;
  // Where a block is stored unchanged in the image file; none when it is absent or encoded.
  virtual std::optional<std::uint64_t> stored_at(std::uint64_t) const { return std::nullopt; }
  // A reader that overrides stored_at must override these two as well: with a file size of 0,
  // stored_as_is finds every start past the end and gives nothing.
  virtual int file_fd() const { return -1; }
  virtual std::uint64_t file_size() const { return 0; }
  // Each open must set this before the reader is used, because read and stored_as_is divide by it.
  std::uint64_t block_size_ = 0;
};

// ---- CISO: a 0x8000-byte header with a map of present blocks ----
class CisoBlob final : public BlockBlob {
 public:
  static std::expected<std::unique_ptr<BlobReader>, std::string> open(RawFile f) {
    constexpr std::size_t kHeader = 0x8000;
    std::vector<unsigned char> h(kHeader);
    if (f.size() < kHeader) return std::unexpected(damaged("the CISO header is cut short."));
    if (auto r = f.read(0, h); !r) return std::unexpected(r.error());
    const std::uint32_t bs = le32(&h[4]);
    // Only powers of two from 0x8000 to 0x4000000 pass. The last test clears the lowest set bit:
    // 0x8000 leaves 0, while 0xC000 leaves 0x8000 and is refused.
    if (bs < 0x8000 || bs > (1u << 26) || (bs & (bs - 1)) != 0) {
      return std::unexpected(damaged("the CISO block size is not valid."));
    }
    auto b = std::unique_ptr<CisoBlob>(new CisoBlob(std::move(f)));
    b->block_size_ = bs;
    std::uint64_t stored = 0, last_present = 0;
    bool any = false;
    for (std::size_t i = 0; i < kHeader - 8; ++i) {
      if (h[8 + i] > 1) return std::unexpected(damaged("the CISO block map is not valid."));
      if (h[8 + i] == 1) {
        // Present blocks are packed in the file without gaps, so a block's place is the number of
        // present blocks before it. A map of 1, 0, 1 gives places 0, absent and 1.
        b->position_.push_back(stored++);
        last_present = i;
        any = true;
      } else {
        b->position_.push_back(UINT64_MAX);
      }
    }
    // `f` has been moved from by now, so the size comes from the reader's own file. Every present
    // block must be there in full, the last one too.
    if (stored * bs > b->file_.size() - kHeader) return std::unexpected(damaged("the CISO blocks run past the end of the file."));
    // Absent blocks after the last present one are dropped, so the disc ends there and a read
    // beyond it fails instead of giving zeros.
    b->position_.resize(any ? last_present + 1 : 0);
    b->size_ = b->position_.size() * std::uint64_t{bs};
    return b;
  }
  std::uint64_t size() const override { return size_; }
  const char* format() const override { return "CISO"; }

 private:
  explicit CisoBlob(RawFile f) : file_(std::move(f)) {}
  std::expected<void, std::string> read_in_block(std::uint64_t block, std::uint64_t within,
                                                 std::span<unsigned char> out) override {
    const std::uint64_t at = position_[block];
    if (at == UINT64_MAX) {
      std::fill(out.begin(), out.end(), 0);
      return {};
    }
    return file_.read(0x8000 + at * block_size_ + within, out);
  }
  std::optional<std::uint64_t> stored_at(std::uint64_t block) const override {
    if (block >= position_.size() || position_[block] == UINT64_MAX) return std::nullopt;
    return 0x8000 + position_[block] * block_size_;
  }
  int file_fd() const override { return file_.fd(); }
  std::uint64_t file_size() const override { return file_.size(); }
  RawFile file_;
  std::vector<std::uint64_t> position_;
  std::uint64_t size_ = 0;
};

// ---- WBFS: one disc in a WBFS file ----
class WbfsBlob final : public BlockBlob {
 public:
  static std::expected<std::unique_ptr<BlobReader>, std::string> open(RawFile f) {
    unsigned char h[12];
    if (f.size() < 12) return std::unexpected(damaged("the WBFS header is cut short."));
    if (auto r = f.read(0, h); !r) return std::unexpected(r.error());
    const unsigned hd_shift = h[8], wbfs_shift = h[9];
    // The lower bound of 15 on the block shift also keeps the `wbfs_shift - 15` below from going
    // negative.
    if (hd_shift < 9 || hd_shift > 16 || wbfs_shift < 15 || wbfs_shift > 30 || wbfs_shift < hd_shift) {
      return std::unexpected(damaged("the WBFS sector sizes are not valid."));
    }
    const std::uint64_t hd_size = 1ull << hd_shift, wbfs_size = 1ull << wbfs_shift;
    constexpr std::uint64_t kWiiSectors = 143432 * 2;
    // The sector count is in units of 0x8000 bytes, which is 1 << 15. A block shift of 21 puts 64
    // of them in a block, so 286864 >> 6 gives 4482 table entries.
    const std::uint64_t blocks = kWiiSectors >> (wbfs_shift - 15);
    unsigned char slot = 0;
    if (f.size() < 13) return std::unexpected(damaged("the WBFS header is cut short."));
    if (auto r = f.read(12, {&slot, 1}); !r) return std::unexpected(r.error());
    // Only the first slot is looked at; discs in later slots are not opened.
    if (slot == 0) return std::unexpected(damaged("the WBFS file holds no disc."));
    // The first disc's record: a copy of the disc header, then one big-endian u16 per block.
    const std::uint64_t table_at = hd_size + 0x100;
    if (table_at + blocks * 2 > f.size()) return std::unexpected(damaged("the WBFS block table is cut short."));
    std::vector<unsigned char> table(blocks * 2);
    if (auto r = f.read(table_at, table); !r) return std::unexpected(r.error());
    auto b = std::unique_ptr<WbfsBlob>(new WbfsBlob(std::move(f)));
    b->block_size_ = wbfs_size;
    std::uint64_t used = 0;
    for (std::uint64_t i = 0; i < blocks; ++i) {
      const std::uint16_t at = be16(&table[i * 2]);
      if (at != 0) {
        // Only the start of a block has to lie inside the file. Its end may not, because
        // read_in_block fills the rest of a cut block with zeros.
        if (std::uint64_t{at} * wbfs_size >= b->file_.size()) {
          return std::unexpected(damaged("a WBFS block lies past the end of the file."));
        }
        // Ends up one past the last block present, which sets the disc size once the absent tail
        // is dropped.
        used = i + 1;
      }
      b->map_.push_back(at);
    }
    b->map_.resize(used);
    b->size_ = used * wbfs_size;
    return b;
  }
  std::uint64_t size() const override { return size_; }
  const char* format() const override { return "WBFS"; }

 private:
  explicit WbfsBlob(RawFile f) : file_(std::move(f)) {}
  std::expected<void, std::string> read_in_block(std::uint64_t block, std::uint64_t within,
                                                 std::span<unsigned char> out) override {
    // An entry of 0 marks an absent block; it cannot be a real place, since the file starts with
    // the header.
    const std::uint64_t at = map_[block];
    if (at == 0) {
      std::fill(out.begin(), out.end(), 0);
      return {};
    }
    const std::uint64_t pos = at * block_size_ + within;
    if (pos + out.size() > file_.size()) {
      // The last block of a trimmed file may be short; what is missing reads as zeros.
      const std::uint64_t have = pos < file_.size() ? file_.size() - pos : 0;
      // If the file ends 0x1000 bytes after `pos` and 0x3000 are wanted, the last 0x2000 become
      // zeros and only 0x1000 are read.
      std::fill(out.begin() + static_cast<std::ptrdiff_t>(have), out.end(), 0);
      if (have == 0) return {};
      return file_.read(pos, out.first(have));
    }
    return file_.read(pos, out);
  }
  std::optional<std::uint64_t> stored_at(std::uint64_t block) const override {
    if (block >= map_.size() || map_[block] == 0) return std::nullopt;
    return std::uint64_t{map_[block]} * block_size_;
  }
  int file_fd() const override { return file_.fd(); }
  std::uint64_t file_size() const override { return file_.size(); }
  RawFile file_;
  std::vector<std::uint16_t> map_;
  std::uint64_t size_ = 0;
};

// ---- GCZ: zlib-compressed blocks with a pointer table ----
class GczBlob final : public BlockBlob {
 public:
  static std::expected<std::unique_ptr<BlobReader>, std::string> open(RawFile f) {
    unsigned char h[32];
    if (f.size() < 32) return std::unexpected(damaged("the GCZ header is cut short."));
    if (auto r = f.read(0, h); !r) return std::unexpected(r.error());
    const std::uint64_t compressed_size = le64(h + 8), disc_size = le64(h + 16);
    const std::uint32_t bs = le32(h + 24), count = le32(h + 28);
    // The count must be the disc size divided by the block size, rounded up: 40000 bytes in blocks
    // of 16384 need (40000 + 16383) / 16384 = 3. load relies on this for the size of the last
    // block.
    if (bs < 512 || bs > (1u << 24) || count == 0 || disc_size == 0 ||
        (disc_size + bs - 1) / bs != count) {
      return std::unexpected(damaged("the GCZ header is not valid."));
    }
    // After the 32 header bytes come 12 bytes per block; the pointers take the first 8 per block
    // and are all that is read of them. Block data starts after both tables.
    const std::uint64_t tables = 32 + std::uint64_t{count} * 12;
    if (tables > f.size() || compressed_size > f.size() - tables) {
      return std::unexpected(damaged("the GCZ tables run past the end of the file."));
    }
    std::vector<unsigned char> ptrs(std::size_t{count} * 8);
    if (auto r = f.read(32, ptrs); !r) return std::unexpected(r.error());
    auto b = std::unique_ptr<GczBlob>(new GczBlob(std::move(f)));
    b->block_size_ = bs;
    b->size_ = disc_size;
    b->data_start_ = tables;
    b->compressed_size_ = compressed_size;
    for (std::uint32_t i = 0; i < count; ++i) b->pointers_.push_back(le64(&ptrs[i * 8]));
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint64_t start = b->pointers_[i] & ~kUncompressed;
      const std::uint64_t end = i + 1 < count ? (b->pointers_[i + 1] & ~kUncompressed) : compressed_size;
      // A block's packed length is not stored but follows from the next pointer, so pointers may
      // not go backwards or load's subtraction would wrap. The upper limit bounds what load
      // allocates: 16384 + 2048 + 64 = 18496 bytes for 16384-byte blocks.
      if (start > end || end > compressed_size || end - start > bs + (bs >> 3) + 64) {
        return std::unexpected(damaged("the GCZ block table is not valid."));
      }
    }
    return b;
  }
  std::uint64_t size() const override { return size_; }
  const char* format() const override { return "GCZ"; }

 private:
  // The top bit of a pointer says the block is stored unpacked, so it has to be masked off before
  // the pointer serves as an offset.
  static constexpr std::uint64_t kUncompressed = 1ull << 63;
  explicit GczBlob(RawFile f) : file_(std::move(f)) {}

  std::expected<void, std::string> read_in_block(std::uint64_t block, std::uint64_t within,
                                                 std::span<unsigned char> out) override {
    // Small reads in a row within one block unpack it only once.
    if (cached_ != block) {
      if (auto r = load(block); !r) {
        // load overwrites the cache before it can fail, so the old block number must go too, or a
        // later read of that block would return the wrong bytes.
        cached_ = UINT64_MAX;
        return r;
      }
      cached_ = block;
    }
    std::memcpy(out.data(), cache_.data() + within, out.size());
    return {};
  }

  std::expected<void, std::string> load(std::uint64_t block) {
    const std::uint64_t raw = pointers_[block];
    const std::uint64_t start = raw & ~kUncompressed;
    const std::uint64_t end = block + 1 < pointers_.size() ? (pointers_[block + 1] & ~kUncompressed) : compressed_size_;
    // The last block may hold less than a full one: block 2 of a 40000-byte disc with 16384-byte
    // blocks has 40000 - 32768 = 7232 bytes.
    const std::uint64_t expect = std::min<std::uint64_t>(block_size_, size_ - block * block_size_);
    cache_.assign(block_size_, 0);
    packed_.resize(end - start);
    if (auto r = file_.read(data_start_ + start, packed_); !r) return r;
    if (raw & kUncompressed) {
      // Bytes beyond the expected ones are ignored.
      if (packed_.size() < expect) return std::unexpected(damaged("an uncompressed block of the GCZ image is cut short."));
      std::memcpy(cache_.data(), packed_.data(), expect);
      return {};
    }
    return inflate_block(expect);
  }

  // Each block is one zlib stream; one that runs out of input before its end, or before it gave the
  // block's bytes, ends early.
  std::expected<void, std::string> inflate_block(std::uint64_t expect) {
    z_stream z{};
    if (::inflateInit(&z) != Z_OK) {
      return std::unexpected(std::string("There is not enough memory to decompress the GCZ image."));
    }
    z.next_in = packed_.data();
    z.avail_in = static_cast<uInt>(packed_.size());
    z.next_out = cache_.data();
    // The room offered is a whole block, not just `expect`, so a last block padded to full size
    // can still reach the end of its stream.
    z.avail_out = static_cast<uInt>(cache_.size());
    const int rc = ::inflate(&z, Z_FINISH);
    const std::uint64_t produced = z.total_out;
    ::inflateEnd(&z);
    if (rc == Z_MEM_ERROR) return std::unexpected(std::string("There is not enough memory to decompress the GCZ image."));
    if (rc == Z_STREAM_END && produced >= expect) return {};
    // Z_BUF_ERROR with input left over means the stream holds more than a block, and that counts
    // as corrupt below.
    if (rc == Z_STREAM_END || (rc == Z_BUF_ERROR && z.avail_in == 0)) {
      return std::unexpected(damaged("a compressed block of the GCZ image ends early."));
    }
    return std::unexpected(damaged("a compressed block of the GCZ image is corrupt."));
  }

  RawFile file_;
  std::vector<std::uint64_t> pointers_;
  std::uint64_t size_ = 0, data_start_ = 0, compressed_size_ = 0;
  // No block has this number, since the count fits in 32 bits, so the first read always loads.
  std::uint64_t cached_ = UINT64_MAX;
  std::vector<unsigned char> cache_, packed_;
};

}  // namespace

// Fails with text meant for the user; the type is checked before anything is read, so a folder or
// a pipe never reaches the readers.
std::expected<RawFile, std::string> RawFile::open(const std::filesystem::path& path) {
  auto opened = platform::open_for_reading(path);
  if (!opened) return std::unexpected(opened.error().text);
  switch (opened->type) {
    case platform::FileType::Regular:
    case platform::FileType::Device:  // a disc drive
      break;
    case platform::FileType::Folder:
      return std::unexpected(platform::errno_text(EISDIR));
    case platform::FileType::Other:
      return std::unexpected(std::string("The disc image is not a regular file (a pipe, socket or device cannot be read as a disc)."));
  }
  platform::advise_sequential(opened->fd.get());
  return RawFile(std::move(opened->fd), opened->size);
}

std::expected<void, std::string> RawFile::read(std::uint64_t offset, std::span<unsigned char> out) const {
  // The message names the container, which is why open_blob sets it before a reader starts on the
  // header.
  return platform::read_exact_at(fd_.get(), offset, out, damaged(std::string("the ") + container_ + " file ends early."));
}

std::expected<std::unique_ptr<BlobReader>, std::string> open_blob(const std::filesystem::path& image) {
  auto file = RawFile::open(image);
  if (!file) return std::unexpected(file.error());
  if (file->size() == 0) return std::unexpected(std::string("The disc image is empty."));
  // Stays zero for a file shorter than four bytes, which then matches no container and opens as a
  // plain ISO.
  unsigned char magic[4] = {};
  if (file->size() >= 4) {
    if (auto r = file->read(0, magic); !r) return std::unexpected(r.error());
  }
  // Gives up `file` to the reader, so each branch that calls this must return at once and nothing
  // may use `file` afterwards.
  const auto as = [&](const char* container) -> RawFile&& {
    file->set_container(container);
    return std::move(*file);
  };
  if (std::memcmp(magic, "CISO", 4) == 0) return CisoBlob::open(as("CISO"));
  if (std::memcmp(magic, "WBFS", 4) == 0) return WbfsBlob::open(as("WBFS"));
  if (le32(magic) == 0xB10BC001u) return GczBlob::open(as("GCZ"));
  if (std::memcmp(magic, "WIA\x01", 4) == 0) return open_wia(as("WIA"));
  if (std::memcmp(magic, "RVZ\x01", 4) == 0) return open_wia(as("RVZ"));
  if (std::memcmp(magic, "EGGS", 4) == 0) return open_nfs(image, as("NFS"));
  // Anything unrecognised is taken as a plain image with no check of its content here, so a file
  // that is no disc at all still opens.
  return std::unique_ptr<BlobReader>(new PlainBlob(as("ISO")));
}

}  // namespace lumo::disc
