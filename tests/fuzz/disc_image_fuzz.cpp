// Fuzz target: container headers and indexes (CISO, WBFS, GCZ, WIA, RVZ, plain), the disc header,
// the Wii partition table and the system files, from arbitrary image bytes.
#include <cstdint>
#include <string>

#include "disc/filesystem.hpp"
#include "tests/fuzz/memory_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const lumo::fuzz::MemoryFile input(data, size);
  if (!input.ok()) return 0;
  auto disc = lumo::disc::Disc::open(input.path());
  if (disc) {
    // Reads spread over the disc exercise the block maps and decompressors.
    std::vector<unsigned char> buf(4096);
    const std::uint64_t total = disc->blob().size();
    for (std::uint64_t at : {std::uint64_t{0}, total / 3, total / 2, total > 4096 ? total - 4096 : 0}) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), total - at));
      (void)disc->blob().read(at, {buf.data(), n});
    }
    // A long read from the start takes groups whole, decoded in turn here and on a second thread.
    std::vector<unsigned char> big(static_cast<std::size_t>(std::min<std::uint64_t>(total, 1u << 20)));
    (void)disc->blob().read(0, big);
    lumo::disc::AesKey key{};
    auto volume = disc->open_data_volume(lumo::disc::KeySource{key, "key"});
    if (volume) {
      if (auto sys = lumo::disc::read_system_files(**volume)) {
        (void)lumo::disc::parse_fst(sys->fst, (*volume)->offset_shift());
      }
    }
  }
  return 0;
}
