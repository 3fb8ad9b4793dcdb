#pragma once
// The padding generator of GameCube and Wii discs: a lagged Fibonacci generator (xor, j = 32,
// k = 521) whose output fills unused disc space; RVZ stores only its seeds.
#include <algorithm>
#include <array>
#include <cstdint>

#include "disc/blob.hpp"

namespace lumo::disc {

class JunkGenerator {
 public:
  // `seed` is 17 big-endian words; `offset` is where output starts (only its place within a sector counts).
  JunkGenerator(const unsigned char seed[68], std::uint64_t offset) {
    for (int i = 0; i < 17; ++i) buffer_[i] = be32(seed + i * 4);
    for (int i = 17; i < 521; ++i) buffer_[i] = (buffer_[i - 17] << 23) ^ (buffer_[i - 16] >> 9) ^ buffer_[i - 1];
    for (int i = 0; i < 4; ++i) advance();
    skip(offset % 0x8000);
  }
  void fill(unsigned char* out, std::size_t n) {
    while (n > 0) {
      if (pos_ == 521 * 4) {
        advance();
        pos_ = 0;
      }
      const std::uint32_t w = buffer_[pos_ / 4];
      const unsigned char bytes[4] = {static_cast<unsigned char>(w >> 24), static_cast<unsigned char>(w >> 18),
                                      static_cast<unsigned char>(w >> 8), static_cast<unsigned char>(w)};
      *out++ = bytes[pos_ % 4];
      ++pos_;
      --n;
    }
  }

 private:
  void advance() {
    for (int i = 0; i < 32; ++i) buffer_[i] ^= buffer_[i + 521 - 32];
    for (int i = 32; i < 521; ++i) buffer_[i] ^= buffer_[i - 32];
  }
  void skip(std::uint64_t n) {
    std::array<unsigned char, 256> sink;
    while (n > 0) {
      const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(n, sink.size()));
      fill(sink.data(), k);
      n -= k;
    }
  }
  std::array<std::uint32_t, 521> buffer_{};
  std::size_t pos_ = 0;
};

}  // namespace lumo::disc
