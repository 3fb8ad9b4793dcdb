// Listing an archive of 100,000 members against plain reads of the same header, index and name-table
// bytes. Prints medians and the ratio (listing / plain reads).
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "formats/archive.hpp"
#include "testkit/writers.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Takes a copy, so the caller's samples keep their order. The vector must hold at least one value.
// With an even count the upper of the two middle values is returned: 30 runs give v[15], the 16th
// smallest.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Big-endian read: bytes 00 01 86 A0 give 100000. Each high byte is widened to 32 unsigned bits
// before its shift, because a byte of 0x80 or more shifted by 24 would not fit a signed int.
std::uint32_t be32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// The baseline: the same three reads into buffers kept from run to run, no parsing.
std::size_t plain_reads(const char* path) {
  static std::vector<unsigned char> index, names;
  int fd = ::open(path, O_RDONLY);
  unsigned char header[60];
  if (::pread(fd, header, 60, 0) != 60) std::abort();
  // The header holds the index offset at 36 and its length at 40, the name table's at 44 and 48.
  // The buffers are sized first because their sizes are the read lengths below.
  index.resize(be32(header + 40));
  names.resize(be32(header + 48));
  // A short read aborts, since a baseline over fewer bytes would skew the ratio.
  if (::pread(fd, index.data(), index.size(), be32(header + 36)) != static_cast<ssize_t>(index.size())) std::abort();
  if (::pread(fd, names.data(), names.size(), be32(header + 44)) != static_cast<ssize_t>(names.size())) std::abort();
  ::close(fd);
  return index.size() + names.size();
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 30;
  constexpr std::size_t kMembers = 100000;
  std::vector<lumo::writers::ArchiveEntry> entries;
  entries.reserve(kMembers);
  char name[64];
  for (std::size_t i = 0; i < kMembers; ++i) {
    // The product is taken in std::size_t and reduced afterwards. The multiplier shares no factor
    // with 0xFFFFFFFF, so the hexadecimal parts are all distinct; i = 1 gives
    // level01\package\9e3779b1.p3d.
    std::snprintf(name, sizeof name, "level%02zu\\package\\%08zx.p3d", i % 64, i * 2654435761u % 0xFFFFFFFFu);
    entries.push_back({name, {static_cast<unsigned char>(i)}, static_cast<std::uint32_t>(i * 7919)});
  }
  std::vector<std::size_t> index_order(kMembers);
  // 7919 has no factor in common with 100000, so each position occurs exactly once: 1 maps to 7919
  // and 13 to 2947.
  for (std::size_t i = 0; i < kMembers; ++i) index_order[i] = (i * 7919) % kMembers;  // shuffled index
  auto img = lumo::writers::write_archive(entries, {}, index_order);
  std::string tmpl = (std::filesystem::temp_directory_path() / "lumo-archive-bench-XXXXXX").string();
  std::filesystem::path dir = mkdtemp(tmpl.data());
  auto path = dir / "big.rcf";
  // The temporary stream closes at the end of this statement, so the file is flushed before the
  // first timed read.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(img.bytes.data()),
                                              static_cast<std::streamsize>(img.bytes.size()));

  std::vector<double> listing, plain;
  std::size_t sink = 0;
  for (int r = 0; r < runs + 3; ++r) {
    auto t0 = Clock::now();
    sink += plain_reads(path.c_str());
    auto t1 = Clock::now();
    auto l = lumo::formats::read_archive_index(path);
    auto t2 = Clock::now();
    // Checked after t2, so the test adds nothing to the listing time.
    if (!l || l->size() != kMembers) std::abort();
    sink += l->size();
    if (r < 3) continue;  // warm-up
    plain.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    listing.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
  }
  std::printf("members: %zu, file: %zu bytes, runs: %d\n", kMembers, img.bytes.size(), runs);
  std::printf("plain reads of header, index, names  median %8.2f ms\n", median(plain));
  std::printf("read_archive_index                   median %8.2f ms\n", median(listing));
  std::printf("ratio listing/plain                  %8.2f\n", median(listing) / median(plain));
  std::filesystem::remove_all(dir);
  return sink > 0 ? 0 : 1;
}
