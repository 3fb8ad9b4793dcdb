// Fuzz target: the two records a builder leaves for us, builder-revision.json and runtime-build.json.
#include <cstdint>
#include <string_view>

#include "builder/identity.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)lumo::builder::parse_runtime_build(text);
  if (auto p = lumo::builder::parse_builder_identity(text)) {
    // The canonical text is JSON that reads back as the same identity.
    auto again = lumo::builder::parse_builder_identity(lumo::builder::canonical_text(*p));
    if (!again || lumo::builder::identity_digest(*again) != lumo::builder::identity_digest(*p)) __builtin_trap();
  }
  return 0;
}
