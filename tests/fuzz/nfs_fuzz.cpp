// Fuzz target: NFS headers, block ranges and the Wii disc behind them, with a fixed key file.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "disc/filesystem.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // One folder per process, laid out as NFS titles are: content/hif_000000.nfs and code/htk.bin.
  static const std::filesystem::path root = [] {
    auto p = std::filesystem::path("/dev/shm") / ("lumo-nfs-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(p / "content");
    std::filesystem::create_directories(p / "code");
    std::ofstream(p / "code" / "htk.bin", std::ios::binary).write("0123456789abcdef", 16);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(std::filesystem::path("/dev/shm") / ("lumo-nfs-fuzz-" + std::to_string(::getpid())),
                                  ignored);
    });
    return p;
  }();
  const auto image = root / "content" / "hif_000000.nfs";
  std::ofstream(image, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                  static_cast<std::streamsize>(size));
  if (auto disc = lumo::disc::Disc::open(image)) {
    if (auto volume = disc->open_data_volume({})) {
      if (auto sys = lumo::disc::read_system_files(**volume)) {
        (void)lumo::disc::parse_fst(sys->fst, (*volume)->offset_shift());
      }
    }
  }
  return 0;
}
