// Fuzz target: WADP data; the first byte chooses one or two channels, the next 64 bytes are the
// two channels' coefficients.
#include <cstddef>
#include <cstdint>
#include <span>

#include "content/sound_files.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 65) return 0;
  const std::uint32_t channels = 1 + (data[0] & 1);
  std::array<std::array<std::int16_t, 16>, 2> coefficients{};
  for (std::size_t c = 0; c < 2; ++c) {
    for (std::size_t i = 0; i < 16; ++i) {
      const std::uint8_t* p = data + 1 + 32 * c + 2 * i;
      coefficients[c][i] = static_cast<std::int16_t>((p[0] << 8) | p[1]);
    }
  }
  const std::span<const unsigned char> stream(data + 65, size - 65);
  const auto samples = lumo::content::decode_wadp(stream, channels, coefficients);
  if (samples.size() != lumo::content::sound_frames(lumo::content::Codec::Wadp, channels, stream.size()) * channels) {
    __builtin_trap();
  }
  return 0;
}
