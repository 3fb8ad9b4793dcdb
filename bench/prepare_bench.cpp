// Preparation of a large demo-style disc.
//   prepare_bench --make IMAGE GIB   writes the demo disc plus GIB GiB of file data (container by extension)
//   prepare_bench --prepare IMAGE    prepares it into $XDG_DATA_HOME, as the launcher does
//   prepare_bench --plan IMAGE       prints "<offset> <size> <path>" of each file of a plain ISO, for cmp
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/commands.hpp"
#include "app/launcher.hpp"
#include "disc/filesystem.hpp"
#include "testkit/demo.hpp"

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--make") {
    auto spec = lumo::author::demo_spec();
    const std::size_t files = static_cast<std::size_t>(std::atoi(argv[3])) * 32;  // 32 MiB each
    for (std::size_t n = 0; n < files; ++n) {
      spec.files.push_back({"data/file" + std::to_string(n) + ".bin", lumo::author::synthetic_data(n, 32u << 20)});
    }
    auto disc = lumo::author::build_disc(spec);
    spec.files.clear();
    auto written = lumo::author::write_image(disc, argv[2]);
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
  std::fprintf(stderr, "usage: prepare_bench --make IMAGE GIB | --prepare IMAGE | --plan IMAGE\n");
  return 2;
}
