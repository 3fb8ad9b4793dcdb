// Fuzz target: a stored `controls` value, read and repaired; the repaired setup is a fixed point of the
// repairs and survives its own JSON.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "controls/model.hpp"

using lumo::controls::ordered_json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto j = ordered_json::parse(text, nullptr, false);
  if (j.is_discarded()) return 0;
  auto setup = lumo::controls::read_controls_value(j);
  if (!setup) return 0;
  const auto once = lumo::controls::normalize_setup(*setup);
  const auto twice = lumo::controls::normalize_setup(once);
  if (!(once == twice) || !(once == *setup)) __builtin_trap();
  const auto json = lumo::controls::to_json(once);
  const auto text_again = json.dump();
  const auto back = lumo::controls::read_controls_value(ordered_json::parse(text_again, nullptr, false));
  if (!back || !(*back == once)) __builtin_trap();
  return 0;
}
