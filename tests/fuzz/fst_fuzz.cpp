// Fuzz target: the file-system table parser and the checks on its names and folder extents.
#include <cstdint>
#include <span>
#include <string_view>

#include "disc/filesystem.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const unsigned char> bytes(data, size);
  for (unsigned shift : {0u, 2u}) {
    if (auto entries = lumo::disc::parse_fst(bytes, shift)) {
      // Every accepted path stays inside the folder it is extracted to.
      for (const auto& e : *entries) {
        std::string_view rest = e.path;
        for (;;) {
          const auto slash = rest.find('/');
          const std::string_view part = rest.substr(0, slash);
          if (part.empty() || part == "." || part == ".." || part.find('\\') != std::string_view::npos) __builtin_trap();
          if (slash == std::string_view::npos) break;
          rest.remove_prefix(slash + 1);
        }
      }
    }
  }
  return 0;
}
