// Fuzz target: RADP data; the first byte chooses one or two channels.
#include <cstddef>
#include <cstdint>
#include <span>

#include "content/sound_files.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint32_t channels = 1 + (data[0] & 1);
  const std::span<const unsigned char> stream(data + 1, size - 1);
  const auto samples = lumo::content::decode_radp(stream, channels);
  if (samples.size() != lumo::content::sound_frames(lumo::content::Codec::Radp, channels, stream.size()) * channels) {
    __builtin_trap();
  }
  return 0;
}
