// Fuzz target: a save state's metadata file, written by the game, read as an object or an array.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "content/save_states.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto m = lumo::content::parse_state_metadata(text);
  // What was read reads back the same, in either form.
  nlohmann::ordered_json object = {{"format", m.format}, {"saved_ms", m.saved_ms}, {"dol_sha256", m.dol_sha256}, {"note", m.note}};
  nlohmann::ordered_json array = {m.format, m.saved_ms, m.dol_sha256, m.note};
  for (const auto& j : {object, array}) {
    const auto again = lumo::content::parse_state_metadata(j.dump());
    if (again.format != m.format || again.saved_ms != m.saved_ms || again.dol_sha256 != m.dol_sha256 ||
        again.note != m.note) {
      __builtin_trap();
    }
  }
  return 0;
}
