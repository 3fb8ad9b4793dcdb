#pragma once
// Numbers as the game reads them: a dot for the decimals whatever the process locale, which
// to_chars never consults.
#include <array>
#include <charconv>
#include <string>

namespace lumo::launch {

inline std::string two_decimals(double v) {
  std::array<char, 400> buf{};  // room for the largest double in fixed notation
  auto r = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed, 2);
  return std::string(buf.data(), r.ptr);
}

// The shortest text that reads back as the same number, never with an exponent.
inline std::string shortest_decimal(double v) {
  std::array<char, 400> buf{};
  auto r = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed);
  return std::string(buf.data(), r.ptr);
}

}  // namespace lumo::launch
