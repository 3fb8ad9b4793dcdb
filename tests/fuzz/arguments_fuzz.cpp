// Fuzz target: a command's argument text through the bounded reader the bridge uses. What it reads
// must be what the library's own parser reads; it may refuse only text the library refuses or text
// over its value limit, and what it accepts under a small limit must hold no more values than that.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/json.hpp"

namespace {

std::size_t values_in(const nlohmann::ordered_json& j) {
  std::size_t n = 1;
  if (j.is_structured()) {
    for (const auto& item : j) n += values_in(item);
  }
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto library = nlohmann::ordered_json::parse(text, nullptr, false);
  const auto mine = lumo::platform::parse_json_bounded(text, SIZE_MAX);
  if (library.is_discarded() != !mine.has_value()) __builtin_trap();
  if (mine && lumo::platform::json_text(*mine) != lumo::platform::json_text(library)) __builtin_trap();

  constexpr std::size_t kSmall = 16;
  const auto small = lumo::platform::parse_json_bounded(text, kSmall);
  if (small && values_in(*small) > kSmall) __builtin_trap();
  if (!small && mine && small.error() == lumo::platform::JsonProblem::Invalid) __builtin_trap();
  return 0;
}
