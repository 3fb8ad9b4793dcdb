/*
 * Compresses interleaved 16-bit samples into one of two 4-bit ADPCM layouts and puts a 2048-byte
 * header in front. Both encoders run the decoder's arithmetic on every nibble they choose and
 * predict the next sample from that decoded result, so rounding errors do not build up. The WADP
 * encoder also picks the predictor coefficients that the header stores, so encoding has to come
 * before the header is written.
 */
#include "testkit/sound.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace lumo::writers {

namespace {

constexpr std::int16_t kImaSteps[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
// Indexed by a nibble's three magnitude bits: 0 to 3 move one step size down, 4 to 7 move two to
// eight up.
constexpr int kImaIndexStep[8] = {-1, -1, -1, -1, 2, 4, 6, 8};

// Reads past the end give 0, which fills a last, partial block with silence.
std::int16_t sample_at(std::span<const std::int16_t> samples, unsigned channels, std::size_t frame, unsigned c) {
  const std::size_t i = frame * channels + c;
  return i < samples.size() ? samples[i] : 0;
}

// The decoder's arithmetic for one DSP ADPCM nibble, which the encoder must follow exactly.
std::int16_t dsp_sample(int n, int scale, int c1, int c2, int h1, int h2) {
  // Adding 1024, half of 2048, makes the later shift by 11 round to nearest. With n = 3, scale = 2
  // and no prediction, 3 * 8192 + 1024 = 25600, and 25600 >> 11 = 12. The sum is formed in 64 bits
  // and then cut to 32.
  const std::int64_t wide = std::int64_t{n} * (std::int64_t{2048} << scale) + std::int64_t{c1} * h1 + std::int64_t{c2} * h2 + 1024;
  const auto sum = static_cast<std::int32_t>(static_cast<std::uint32_t>(wide));
  return static_cast<std::int16_t>(std::clamp(sum >> 11, -32768, 32767));
}

// The order-2 predictor that best fits x (least squares), in 11-bit fixed point.
std::pair<std::int16_t, std::int16_t> fitted_pair(const std::vector<double>& x) {
  double r11 = 0, r12 = 0, r22 = 0, r01 = 0, r02 = 0;
  for (std::size_t n = 2; n < x.size(); ++n) {
    r11 += x[n - 1] * x[n - 1];
    r12 += x[n - 1] * x[n - 2];
    r22 += x[n - 2] * x[n - 2];
    r01 += x[n] * x[n - 1];
    r02 += x[n] * x[n - 2];
  }
  const double det = r11 * r22 - r12 * r12;
  // Silence, or fewer than four samples, leaves the equations without a unique solution. The
  // fallback predicts a repeat of the previous sample, 2048 being 1.0.
  if (std::abs(det) < 1e-9) return {2048, 0};
  // Kept inside the stable triangle so that quantisation noise dies away instead of ringing.
  double a1 = (r01 * r22 - r02 * r12) / det, a2 = (r02 * r11 - r01 * r12) / det;
  // a2 is limited first because the bound on a1 depends on it: a2 = -0.9 allows a1 up to 1.9 *
  // 0.999, about 1.898.
  a2 = std::clamp(a2, -0.97, 0.97);
  a1 = std::clamp(a1, -(1 - a2) * 0.999, (1 - a2) * 0.999);
  auto fixed = [](double a) { return static_cast<std::int16_t>(std::clamp(std::lround(a * 2048), -32768l, 32767l)); };
  return {fixed(a1), fixed(a2)};
}

// Offers eight predictors per channel: four fixed ones, one fitted to the whole channel and one
// for each third of it. Pair p lands at 2p and 2p + 1, the order in which the encoder and the
// header read it.
std::array<std::int16_t, 16> choose_pairs(const std::vector<double>& x) {
  std::array<std::pair<std::int16_t, std::int16_t>, 8> pairs = {
      std::pair<std::int16_t, std::int16_t>{0, 0}, {2048, 0}, {3584, -1536}, {1024, 0}};
  pairs[4] = fitted_pair(x);
  for (std::size_t part = 0; part < 3; ++part) {
    const std::size_t from = x.size() * part / 3, to = x.size() * (part + 1) / 3;
    pairs[5 + part] = fitted_pair(std::vector<double>(x.begin() + static_cast<long>(from), x.begin() + static_cast<long>(to)));
  }
  std::array<std::int16_t, 16> flat{};
  for (std::size_t p = 0; p < 8; ++p) {
    flat[2 * p] = pairs[p].first;
    flat[2 * p + 1] = pairs[p].second;
  }
  return flat;
}

}  // namespace

// Each channel's block takes 20 bytes for 32 samples: a 4-byte state header and 16 bytes of
// nibbles. In stereo both headers come first, then data bytes alternate between left and right.
Buffer encode_radp(std::span<const std::int16_t> samples, unsigned channels) {
  const std::size_t frames = samples.size() / channels;
  const std::size_t blocks = (frames + 31) / 32;
  Buffer out(blocks * 20 * channels, 0);
  std::vector<int> index(channels, 0), predictor(channels, 0);
  for (std::size_t b = 0; b < blocks; ++b) {
    unsigned char* base = out.data() + b * 20 * channels;
    for (unsigned c = 0; c < channels; ++c) {
      // The header holds the state before the block's first sample, so decoding can start at any
      // block.
      base[4 * c] = static_cast<unsigned char>(index[c]);
      base[4 * c + 1] = 0;
      base[4 * c + 2] = static_cast<unsigned char>(predictor[c] & 0xFF);
      base[4 * c + 3] = static_cast<unsigned char>((predictor[c] >> 8) & 0xFF);
      for (std::size_t s = 0; s < 32; ++s) {
        const int target = sample_at(samples, channels, b * 32 + s, c);
        const int step = kImaSteps[index[c]];
        int diff = target - predictor[c];
        int n = 0;
        if (diff < 0) {
          n = 8;
          diff = -diff;
        }
        // Compares the difference with the full, half and quarter step in turn. From a zero state
        // with target 6, the step is 7: 6 < 7, then 6 >= 3 leaves 3, and 3 >= 1, so n = 3.
        if (diff >= step) n |= 4, diff -= step;
        if (diff >= step >> 1) n |= 2, diff -= step >> 1;
        if (diff >= step >> 2) n |= 1;
        // Rebuilds the change from the nibble alone, with the decoder's truncating shifts. For n =
        // 3 and step 7 it is 0 + 1 + 3 = 4, so the predictor becomes 4, not 6.
        int delta = step >> 3;
        if (n & 1) delta += step >> 2;
        if (n & 2) delta += step >> 1;
        if (n & 4) delta += step;
        predictor[c] = std::clamp((n & 8) ? predictor[c] - delta : predictor[c] + delta, -32768, 32767);
        index[c] = std::clamp(index[c] + kImaIndexStep[n & 7], 0, 88);
        unsigned char& byte = base[4 * channels + (s / 2) * channels + c];
        // The earlier sample goes in the low nibble, the reverse of the WADP order below.
        byte = static_cast<unsigned char>(s % 2 == 0 ? (byte & 0xF0) | n : (byte & 0x0F) | (n << 4));
      }
    }
  }
  return out;
}

// Packs 14 samples per channel into 8 bytes, searching all eight predictors with up to three
// scales each and keeping the least squared error. Channels alternate in two-byte units, so stereo
// starts with two left bytes, then two right.
Buffer encode_wadp(std::span<const std::int16_t> samples, unsigned channels, WadpCoefficients& chosen) {
  const std::size_t total = samples.size() / channels;
  const std::size_t frames = (total + 13) / 14;
  Buffer out(frames * 8 * channels, 0);
  for (unsigned c = 0; c < channels; ++c) {
    std::vector<double> x(total);
    for (std::size_t i = 0; i < total; ++i) x[i] = sample_at(samples, channels, i, c);
    chosen[c] = choose_pairs(x);
    int h1 = 0, h2 = 0;
    for (std::size_t f = 0; f < frames; ++f) {
      int target[14];
      for (std::size_t s = 0; s < 14; ++s) target[s] = sample_at(samples, channels, f * 14 + s, c);
      struct Try {
        double error = 1e300;
        int pair = 0, scale = 0;
        int nibbles[14] = {};
        int h1 = 0, h2 = 0;
      } best;
      for (int p = 0; p < 8; ++p) {
        const int c1 = chosen[c][2 * p], c2 = chosen[c][2 * p + 1];
        // The scale that would carry the ideal residual, then its neighbours for the real one.
        double worst = 0;
        // This estimate takes the original samples as history after the frame's start; the trial
        // below uses decoded ones, so its best scale may differ.
        double y1 = h1, y2 = h2;
        for (int t : target) {
          worst = std::max(worst, std::abs(t - (c1 * y1 + c2 * y2) / 2048.0));
          y2 = y1;
          y1 = t;
        }
        // Finds the smallest scale whose largest positive nibble, 7, covers the worst residual.
        // For 50 the reach grows 7, 14, 28, 56, giving 3, and scales 2 to 4 are tried.
        int ideal = 0;
        while (ideal < 12 && 7.0 * (1 << ideal) < worst) ++ideal;
        for (int scale = std::max(0, ideal - 1); scale <= std::min(12, ideal + 1); ++scale) {
          Try t;
          t.pair = p;
          t.scale = scale;
          t.error = 0;
          int a = h1, b = h2;
          for (std::size_t s = 0; s < 14; ++s) {
            // Solves dsp_sample for the nibble; clamping to -8..7 keeps it within four signed
            // bits.
            const double want = (target[s] * 2048.0 - c1 * a - c2 * b) / (2048.0 * (1 << scale));
            const int n = static_cast<int>(std::clamp(std::lround(want), -8l, 7l));
            const int got = dsp_sample(n, scale, c1, c2, a, b);
            t.nibbles[s] = n;
            t.error += double(got - target[s]) * (got - target[s]);
            b = a;
            a = got;
          }
          t.h1 = a;
          t.h2 = b;
          // The strict comparison keeps the earliest candidate on a tie.
          if (t.error < best.error) best = t;
        }
      }
      // The next frame continues from the winning trial's decoded samples, as the decoder will.
      h1 = best.h1;
      h2 = best.h2;
      // Predictor in the high nibble, scale in the low: pair 5 with scale 3 gives 0x53.
      unsigned char frame[8] = {static_cast<unsigned char>(best.pair << 4 | best.scale)};
      for (std::size_t s = 0; s < 14; ++s) {
        const unsigned n = static_cast<unsigned>(best.nibbles[s]) & 0x0F;
        frame[1 + s / 2] |= static_cast<unsigned char>(s % 2 == 0 ? n << 4 : n);
      }
      // Byte j of frame f goes to unit 4f + j/2 of this channel.
      for (std::size_t j = 0; j < 8; ++j) out[2 * ((4 * f + j / 2) * channels + c) + j % 2] = frame[j];
    }
  }
  return out;
}

// Sample data starts at byte 2048, and header bytes not set here stay zero. Channel count and rate
// are little-endian, but coefficients are big-endian.
Buffer sound_file(const SoundFile& f) {
  Buffer out(2048, 0);
  std::memcpy(out.data(), "RSD6", 4);
  std::memcpy(out.data() + 4, f.codec.data(), std::min<std::size_t>(4, f.codec.size()));
  auto le32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<unsigned char>(v >> (8 * i));
  };
  le32(8, f.channels);
  le32(16, f.rate);
  // Longer paths are cut at 256 bytes, which ends them at offset 280, clear of the coefficients.
  std::memcpy(out.data() + 24, f.internal_path.data(), std::min<std::size_t>(f.internal_path.size(), 256));
  // Both slots are written even for mono; they start 40 bytes apart, at 420 and 460, and take 32
  // bytes each.
  for (std::size_t c = 0; c < 2; ++c) {
    for (std::size_t i = 0; i < 16; ++i) {
      const auto v = static_cast<std::uint16_t>(f.coefficients[c][i]);
      out[420 + 40 * c + 2 * i] = static_cast<unsigned char>(v >> 8);
      out[420 + 40 * c + 2 * i + 1] = static_cast<unsigned char>(v);
    }
  }
  out.insert(out.end(), f.data.begin(), f.data.end());
  return out;
}

Buffer encoded_sound_file(const std::string& codec, unsigned channels, std::uint32_t rate,
                          const std::string& internal_path, std::span<const std::int16_t> samples) {
  SoundFile f;
  f.codec = codec;
  f.channels = channels;
  f.rate = rate;
  f.internal_path = internal_path;
  // Any codec name other than "WADP" gets the RADP encoder, while the header still carries the
  // name as given.
  f.data = codec == "WADP" ? encode_wadp(samples, channels, f.coefficients) : encode_radp(samples, channels);
  return sound_file(f);
}

}  // namespace lumo::writers
