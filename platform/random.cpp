// What both systems share of platform/random; random_posix.cpp and random_win.cpp hold the sources of randomness.
#include "platform/random.hpp"

#include <stdexcept>
#include <vector>

namespace lumo::platform {

std::string random_hex(std::size_t bytes) {
  std::vector<unsigned char> buf(bytes);
  if (!fill_random(buf)) throw std::runtime_error("the system random generator failed");
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes * 2);
  for (unsigned char b : buf) {
    // High half first: 0x3f becomes '3', then 'f'.
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

}  // namespace lumo::platform
