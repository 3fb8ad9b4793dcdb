// Preparation of a large demo-style disc.
//   prepare_bench --make IMAGE GIB [--compressible] [--wii KEY_HEX]
//       writes the demo disc plus GIB GiB of file data (container by extension): pseudo-random bytes,
//       or records that compress about 3:1 like most game data; --wii makes it a Wii disc whose
//       partition is encrypted with a title key wrapped by KEY_HEX (16 bytes)
//   prepare_bench --prepare IMAGE    prepares it into $XDG_DATA_HOME, as the launcher does
//   prepare_bench --plan IMAGE       prints "<offset> <size> <path>" of each file of a plain ISO, for cmp
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/commands.hpp"
#include "app/launcher.hpp"
#include "disc/filesystem.hpp"
#include "testkit/demo.hpp"

namespace {

// Text-like records with a quarter of pseudo-random bytes: Zstandard packs it about 3:1.
std::vector<unsigned char> compressible_data(std::uint64_t seed, std::size_t bytes) {
  auto noise = lumo::author::synthetic_data(seed, bytes / 4 + 1024);
  std::vector<unsigned char> out;
  out.reserve(bytes);
  std::size_t n = 0, used = 0;
  char line[96];
  while (out.size() < bytes) {
    int len = std::snprintf(line, sizeof line, "entity %zu position %zu.5 %zu.25 0.0 flags 0x%04zx\n", n, n % 977,
                            n % 131, n % 0x1F0);
    out.insert(out.end(), line, line + len);
    if (++n % 3 == 0) {
      out.insert(out.end(), noise.begin() + static_cast<long>(used % (noise.size() - 32)),
                 noise.begin() + static_cast<long>(used % (noise.size() - 32) + 24));
      used += 24;
    }
  }
  out.resize(bytes);
  return out;
}

bool parse_key(const std::string& hex, std::array<unsigned char, 16>& key) {
  if (hex.size() != 32) return false;
  for (std::size_t i = 0; i < 16; ++i) key[i] = static_cast<unsigned char>(std::stoul(hex.substr(i * 2, 2), nullptr, 16));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::string(argv[1]) == "--make") {
    auto spec = lumo::author::demo_spec();
    bool compressible = false;
    for (int i = 4; i < argc; ++i) {
      std::string a = argv[i];
      if (a == "--compressible") {
        compressible = true;
      } else if (a == "--wii" && i + 1 < argc && parse_key(argv[i + 1], spec.common_key)) {
        spec.wii = true;
        ++i;
      } else {
        return std::fprintf(stderr, "unknown option %s\n", a.c_str()), 2;
      }
    }
    const std::size_t files = static_cast<std::size_t>(std::atoi(argv[3])) * 32;  // 32 MiB each
    for (std::size_t n = 0; n < files; ++n) {
      spec.files.push_back({"data/file" + std::to_string(n) + ".bin",
                            compressible ? compressible_data(n, 32u << 20) : lumo::author::synthetic_data(n, 32u << 20)});
    }
    auto disc = lumo::author::build_disc(spec);
    spec.files.clear();
    auto written = lumo::author::write_image(disc, argv[2], &spec);
    if (!written) return std::fprintf(stderr, "%s\n", written.error().c_str()), 1;
    return 0;
  }
  if (argc == 3 && std::string(argv[1]) == "--prepare") {
    lumo::app::Launcher launcher(lumo::app::build_command_table());
    auto r = launcher.dispatcher().call("prepare_game", lumo::core::ordered_json{{"iso", argv[2]}});
    if (!r) return std::fprintf(stderr, "%s\n", r.error().message.c_str()), 1;
    return 0;
  }
  if (argc == 3 && std::string(argv[1]) == "--plan") {
    // On a GameCube-layout ISO the volume is the image file itself, so a file's offset is its place there.
    auto disc = lumo::disc::Disc::open(argv[2]);
    if (!disc) return std::fprintf(stderr, "%s\n", disc.error().c_str()), 1;
    if (disc->is_wii() || std::string(disc->container()) != "ISO") return std::fprintf(stderr, "not a GameCube-layout ISO\n"), 1;
    auto volume = disc->open_data_volume({});
    if (!volume) return std::fprintf(stderr, "%s\n", volume.error().c_str()), 1;
    auto sys = lumo::disc::read_system_files(**volume);
    if (!sys) return std::fprintf(stderr, "%s\n", sys.error().c_str()), 1;
    auto table = lumo::disc::parse_fst(sys->fst, (*volume)->offset_shift());
    if (!table) return std::fprintf(stderr, "%s\n", table.error().c_str()), 1;
    for (const auto& e : *table) {
      if (!e.is_dir) std::printf("%llu %u %s\n", static_cast<unsigned long long>(e.offset), e.size, e.path.c_str());
    }
    return 0;
  }
  std::fprintf(stderr, "usage: prepare_bench --make IMAGE GIB [--compressible] [--wii KEY_HEX] | --prepare IMAGE | --plan IMAGE\n");
  return 2;
}
