// Fuzz target: container headers and indexes (CISO, WBFS, GCZ, WIA, RVZ, plain), the disc header,
// the Wii partition table and the system files, from arbitrary image bytes.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "disc/filesystem.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  int fd = memfd_create("image", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (size > 0 && ::write(fd, data, size) != static_cast<ssize_t>(size)) {
    ::close(fd);
    return 0;
  }
  auto disc = lumo::disc::Disc::open("/proc/self/fd/" + std::to_string(fd));
  if (disc) {
    // Reads spread over the disc exercise the block maps and decompressors.
    std::vector<unsigned char> buf(4096);
    const std::uint64_t total = disc->blob().size();
    for (std::uint64_t at : {std::uint64_t{0}, total / 3, total / 2, total > 4096 ? total - 4096 : 0}) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), total - at));
      (void)disc->blob().read(at, {buf.data(), n});
    }
    lumo::disc::AesKey key{};
    auto volume = disc->open_data_volume(lumo::disc::KeySource{key, "key"});
    if (volume) {
      if (auto sys = lumo::disc::read_system_files(**volume)) {
        (void)lumo::disc::parse_fst(sys->fst, (*volume)->offset_shift());
      }
    }
  }
  ::close(fd);
  return 0;
}
