// Fuzz target: resource archive listing and member reads from arbitrary file bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "formats/archive.hpp"
#include "tests/fuzz/memory_file.hpp"

// Results are thrown away: the target only looks for crashes and sanitizer reports.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const lumo::fuzz::MemoryFile input(data, size);
  if (!input.ok()) return 0;
  const std::string path = input.path();
  if (auto listing = lumo::formats::read_archive_index(path)) {
    std::size_t read = 0;
    for (const auto& m : *listing) {
      // Reads at most four members, so an index with many entries cannot make one run slow.
      if (read++ == 4) break;
      (void)lumo::formats::read_member(path, m);
    }
    if (!listing->empty()) (void)lumo::formats::find_member(*listing, listing->back().name);
  }
  return 0;
}
