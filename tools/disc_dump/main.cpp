// lumo-disc-dump: lists a disc image's system files and files with their SHA-256 digests.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "disc/filesystem.hpp"
#include "platform/sha256.hpp"

namespace {

std::string digest(const std::vector<unsigned char>& v) { return lumo::platform::sha256_hex(v); }

}  // namespace

int main(int argc, char** argv) {
  // The count is tested first, so argv[1] is only read when it exists. A missing argument ends
  // with status 2, a request for help with 0.
  if (argc < 2 || std::string(argv[1]) == "--help") {
    std::puts("Usage: lumo-disc-dump [--read] IMAGE [COMMON-KEY-FILE] | --raw IMAGE\n--read reads every file without output. Otherwise prints \"<sha256>  <path>\" for sys/ and files/, or the digest and size of the raw disc.");
    return argc < 2 ? 2 : 0;
  }
  if (std::string(argv[1]) == "--raw" && argc == 3) {
    // The whole raw disc, as the container layer gives it.
    auto disc = lumo::disc::Disc::open(argv[2]);
    if (!disc) return std::fprintf(stderr, "%s\n", disc.error().c_str()), 1;
    auto& blob = disc->blob();
    std::vector<unsigned char> buf(1 << 20);
    lumo::platform::Sha256 hash;
    for (std::uint64_t at = 0; at < blob.size();) {
      // The last piece is cut to what remains: an image of 2.5 MiB is read as 1 MiB, 1 MiB and 0.5
      // MiB. The minimum is taken in 64 bits before the cast, so a large remainder is not
      // truncated where size_t is narrower.
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), blob.size() - at));
      if (auto r = blob.read(at, {buf.data(), n}); !r) return std::fprintf(stderr, "%s\n", r.error().c_str()), 1;
      // Only the n bytes just read are hashed; the rest of the buffer may still hold the previous
      // piece.
      hash.update({buf.data(), n});
      at += n;
    }
    std::printf("%s  %llu\n", hash.hex().c_str(), static_cast<unsigned long long>(blob.size()));
    return 0;
  }
  // --read: read every file into one buffer and discard it (for throughput measurements).
  const bool read_only = std::string(argv[1]) == "--read";
  // Dropping the option shifts the image to argv[1] and the key file to argv[2], so the code below
  // serves both modes. The option must be compared before this shift.
  if (read_only) {
    ++argv;
    --argc;
  }
  lumo::disc::KeySource keys;
  if (argc > 2) {
    // The path is passed on whatever the file's length. The bytes themselves become the common key
    // only when there are exactly 16 of them, which is a raw key and not hex text.
    keys.key_file = argv[2];
    std::ifstream in(argv[2], std::ios::binary);
    std::vector<char> k((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (k.size() == 16) {
      lumo::disc::AesKey key{};
      std::copy(k.begin(), k.end(), key.begin());
      keys.common_key = key;
    }
  }
  auto disc = lumo::disc::Disc::open(argv[1]);
  if (!disc) return std::fprintf(stderr, "%s\n", disc.error().c_str()), 1;
  auto volume = disc->open_data_volume(keys);
  if (!volume) return std::fprintf(stderr, "%s\n", volume.error().c_str()), 1;
  auto sys = lumo::disc::read_system_files(**volume);
  if (!sys) return std::fprintf(stderr, "%s\n", sys.error().c_str()), 1;
  // The system files are loaded in both modes, because the file list below is parsed from
  // sys->fst; --read only leaves out their digests.
  if (!read_only)
  std::printf("%s  sys/boot.bin\n%s  sys/bi2.bin\n%s  sys/apploader.img\n%s  sys/fst.bin\n%s  sys/main.dol\n",
              digest(sys->boot).c_str(), digest(sys->bi2).c_str(), digest(sys->apploader).c_str(),
              digest(sys->fst).c_str(), digest(sys->dol).c_str());
  // The shift comes from the opened volume, so the table's offsets are interpreted to suit that
  // disc.
  auto entries = lumo::disc::parse_fst(sys->fst, (*volume)->offset_shift());
  if (!entries) return std::fprintf(stderr, "%s\n", entries.error().c_str()), 1;
  std::vector<unsigned char> buf(1 << 20);
  // Lines are printed as each file completes, so a failure part way leaves the earlier lines in
  // the output and ends with status 1.
  for (const auto& e : *entries) {
    if (e.is_dir) continue;
    auto reader = lumo::disc::FileReader::open(**volume, e);
    if (!reader) return std::fprintf(stderr, "%s\n", reader.error().c_str()), 1;
    // A fresh hash for each file; an empty file still gets a line, with the digest of no bytes.
    lumo::platform::Sha256 hash;
    for (;;) {
      auto n = reader->read(buf);
      if (!n) return std::fprintf(stderr, "%s\n", n.error().c_str()), 1;
      // Zero bytes without an error marks the end of the file; a short read does not end the loop.
      if (*n == 0) break;
      if (!read_only) hash.update({buf.data(), *n});
    }
    if (read_only) continue;
    std::printf("%s  files/%s\n", hash.hex().c_str(), e.path.c_str());
  }
  return 0;
}
