// Fuzz target: settings.json as read from disk, through the parser, the record reader, the repairs and
// back out as text that must read back to the same record.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/settings.hpp"
#include "tests/fuzz/memory_file.hpp"

using lumo::core::ordered_json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto j = ordered_json::parse(text, nullptr, false);
  if (!j.is_discarded()) {
    if (auto s = lumo::core::read_settings(j)) {
      // What we write is what the next start reads.
      if (auto saved = lumo::core::serialize_settings(*s)) {
        const auto again = lumo::core::read_settings(ordered_json::parse(*saved, nullptr, false));
        if (!again || !(*again == *s)) __builtin_trap();
      }
      if (auto fixed = lumo::core::validate_settings(*s)) {
        const auto twice = lumo::core::validate_settings(*fixed);
        if (!twice || !(*twice == *fixed)) __builtin_trap();
      }
    }
  }
  const lumo::fuzz::MemoryFile input(data, size);
  if (input.ok()) (void)lumo::core::read_settings_file(input.path());
  return 0;
}
