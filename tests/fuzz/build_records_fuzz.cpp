// Fuzz target: the two records a builder leaves for us, builder-revision.json and runtime-build.json.
#include <cstdint>
#include <string_view>

#include "build/identity.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)lumo::build::parse_runtime_build(text);
  if (auto p = lumo::build::parse_patchset(text)) {
    // The canonical text is JSON that reads back as the same identity.
    auto again = lumo::build::parse_patchset(lumo::build::canonical_text(*p));
    if (!again || lumo::build::identity_digest(*again) != lumo::build::identity_digest(*p)) __builtin_trap();
  }
  return 0;
}
