// Fuzz target: a builder release manifest as the server sends it, through the parser and the rules.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "builder/pack_archive.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > lumo::builder::kMaxManifestBytes) return 0;  // refused before parsing
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto m = lumo::builder::parse_builder_manifest(text)) {
    if (lumo::builder::validate_builder_manifest(*m)) {
      // A valid release names a folder of plain characters that stays inside builder-packs.
      const auto name = lumo::builder::pack_folder_name(*m);
      if (name.find('/') != std::string_view::npos || name.size() < 14) __builtin_trap();
    }
  }
  return 0;
}
