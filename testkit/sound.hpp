#pragma once
// Encoders for the game's two sound codecs and a writer for its sound files, for tests, benchmarks
// and the demo disc. The launcher only decodes; these exist so that every decoder has real input.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace lumo::writers {

using Buffer = std::vector<unsigned char>;
using WadpCoefficients = std::array<std::array<std::int16_t, 16>, 2>;

// IMA ADPCM in 20-byte blocks per channel (header, then 16 data bytes interleaved byte by byte).
// `samples` are interleaved; a last partial block is padded with silence.
Buffer encode_radp(std::span<const std::int16_t> samples, unsigned channels);

// DSP ADPCM in 8-byte frames, each channel's stream interleaved in 2-byte units. The encoder picks
// each channel's eight predictor pairs from the signal and writes them to `chosen`.
Buffer encode_wadp(std::span<const std::int16_t> samples, unsigned channels, WadpCoefficients& chosen);

struct SoundFile {
  std::string codec = "RADP";  // four characters, written as they are
  std::uint32_t channels = 1;
  std::uint32_t rate = 22050;
  std::string internal_path;  // as stored, e.g. "art\\sounds\\music\\theme.rsd"
  WadpCoefficients coefficients{};
  Buffer data;
};

// The 2048-byte header followed by the data.
Buffer sound_file(const SoundFile& f);

// Encodes `samples` with the named codec into a whole sound file.
Buffer encoded_sound_file(const std::string& codec, unsigned channels, std::uint32_t rate,
                          const std::string& internal_path, std::span<const std::int16_t> samples);

}  // namespace lumo::writers
