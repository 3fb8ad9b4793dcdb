// Fuzz target: a sound script's references, and the same bytes as a script name and a file stem.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "content/sound_files.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  lumo::content::ReferenceMap map;
  lumo::content::scan_script(std::span<const unsigned char>(data, size), 7, map);
  for (const auto& [key, values] : map) {
    // Keys are non-empty printable ASCII, lower-cased; each reference adds its value once.
    if (key.empty() || values.empty()) __builtin_trap();
    for (char c : key) {
      if (c < 0x20 || c > 0x7E || (c >= 'A' && c <= 'Z')) __builtin_trap();
    }
  }
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)lumo::content::script_value(text);
  if (lumo::content::role_from_stem(text).empty() && !text.empty()) __builtin_trap();
  std::vector<std::uint32_t> values;
  for (std::size_t i = 0; i + 4 <= size && values.size() < 64; i += 4) {
    values.push_back(static_cast<std::uint32_t>(data[i] | data[i + 1] << 8 | data[i + 2] << 16) |
                     static_cast<std::uint32_t>(data[i + 3]) << 24);
  }
  const auto place = lumo::content::place_of(&values);
  if (!values.empty() && place.place.empty()) __builtin_trap();
  return 0;
}
