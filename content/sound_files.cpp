/*
 * Decodes RSD6 sound files in two ADPCM codecs to WAV bytes, and derives track names and level
 * placements from file stems and scripts. sound_to_wav runs the audio path: parse_sound_header
 * checks the fields, decode_radp or decode_wadp expands what follows the 2048-byte header into
 * interleaved samples, and wav_bytes wraps them. For placement, script_value turns a script's name
 * into a number, scan_script files that number under the stems the script mentions, and place_of
 * turns the collected numbers into text. The functions share only constants, so results depend on
 * the arguments alone.
 */
#include "content/sound_files.hpp"

#include <algorithm>
#include <cstring>

#include "platform/byte_order.hpp"
#include "platform/text.hpp"
#include "platform/ascii.hpp"

namespace lumo::content {

namespace {


constexpr std::string_view kScriptFolder = "sound/zscripts/";
constexpr std::string_view kScriptExtension = ".p3d";
// Shorter names cannot hold the folder, a name and the extension.
constexpr std::size_t kScriptNameMinLength = 19;
constexpr const char* kEnDash = "\xE2\x80\x93";

// RADP: per block and channel a 4-byte header and 16 data bytes giving 32 samples.
constexpr std::size_t kRadpBlockBytes = 20;
constexpr std::size_t kRadpBlockSamples = 32;
// WADP: 8-byte frames, a header byte and 14 nibbles.
constexpr std::size_t kWadpFrameBytes = 8;
constexpr std::size_t kWadpFrameSamples = 14;
// Channel c's sixteen big-endian coefficients start at 420 + 40c and take 32 bytes. For the second
// channel that ends at byte 492, well inside the header parse_sound_header requires.
constexpr std::size_t kWadpCoefficientsOffset = 420;
constexpr std::size_t kWadpChannelStride = 40;

// The standard IMA ADPCM step sizes; the index into them must stay within 0 to 88.
constexpr std::int16_t kImaSteps[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
// Bit 3 of a nibble is its sign, so both halves are alike: small changes shrink the step by one
// place, larger ones raise it by up to eight.
constexpr int kImaIndexStep[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

// Every (step index, nibble) pair worked out once: the signed change of the predictor and the next
// index, so that decoding a sample is two table reads and a clamp.
struct ImaTables {
  std::int32_t delta[89][16];
  unsigned char next[89][16];
};
// Built at compile time. Each shift truncates on its own, so the sum must not be folded into one
// multiplication: for step 7 and nibble 7 it gives 0 + 1 + 3 + 7 = 11, whereas 15 * 7 >> 3 would
// give 13. Nibble 15 gives -11.
constexpr ImaTables kIma = [] {
  ImaTables t{};
  for (int i = 0; i < 89; ++i) {
    for (int n = 0; n < 16; ++n) {
      const std::int32_t s = kImaSteps[i];
      std::int32_t diff = s >> 3;
      if (n & 1) diff += s >> 2;
      if (n & 2) diff += s >> 1;
      if (n & 4) diff += s;
      t.delta[i][n] = (n & 8) ? -diff : diff;
      // The clamp keeps every stored index inside the table, so the decoder can use it for the
      // next lookup without a check.
      t.next[i][n] = static_cast<unsigned char>(std::clamp(i + kImaIndexStep[n], 0, 88));
    }
  }
  return t;
}();

// These helpers know ASCII only, whatever the locale; the bytes of a multi-byte UTF-8 character
// count as neither letter nor digit.
char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Saturates instead of wrapping: 40000 becomes 32767, not a negative sample.
std::int16_t clamp16(std::int32_t v) { return static_cast<std::int16_t>(std::clamp(v, -32768, 32767)); }

}  // namespace

// `head` may be just the start of a member, but `member_size` must be the size of the whole. A
// result guarantees at least 2048 bytes, so callers can subtract or skip the header without
// underflow, and a rate that can be divided by.
std::optional<SoundHeader> parse_sound_header(std::span<const unsigned char> head, std::uint64_t member_size) {
  if (head.size() < kSoundHeaderExamined || member_size < kSoundHeaderSize) return std::nullopt;
  if (std::memcmp(head.data(), "RSD6", 4) != 0) return std::nullopt;
  SoundHeader h;
  if (std::memcmp(head.data() + 4, "RADP", 4) == 0) {
    h.codec = Codec::Radp;
  } else if (std::memcmp(head.data() + 4, "WADP", 4) == 0) {
    h.codec = Codec::Wadp;
  } else {
    return std::nullopt;
  }
  h.channels = platform::le32(head.data() + 8);
  h.rate = platform::le32(head.data() + 16);
  if (h.channels < 1 || h.channels > 2 || h.rate < kMinSampleRate || h.rate > kMaxSampleRate) return std::nullopt;
  // The field covers bytes 24 to 279, the last of those examined. Text ends at the first zero, or
  // takes all 256 bytes when there is none.
  const auto path = head.subspan(kInternalPathOffset, kInternalPathMax);
  const auto end = std::find(path.begin(), path.end(), 0);
  h.internal_path = platform::utf8_lossy(std::span<const unsigned char>(path.begin(), end));
  return h;
}

// Divides before multiplying, so a trailing partial block counts for nothing, just as the decoders
// drop it. 100 bytes of stereo RADP hold two 40-byte blocks, hence 64 frames; as stereo WADP they
// hold six 16-byte groups, hence 84.
std::uint64_t sound_frames(Codec codec, std::uint32_t channels, std::uint64_t data_size) {
  if (channels == 0) return 0;
  if (codec == Codec::Radp) return data_size / (kRadpBlockBytes * channels) * kRadpBlockSamples;
  return data_size / (kWadpFrameBytes * channels) * kWadpFrameSamples;
}

// A block holds one 4-byte header per channel, then data bytes that alternate between the
// channels. Each header sets the predictor and step index anew, so blocks decode independently of
// one another.
std::vector<std::int16_t> decode_radp(std::span<const unsigned char> data, std::uint32_t channels) {
  if (channels == 0) return {};
  const std::size_t block = kRadpBlockBytes * channels;
  const std::size_t blocks = data.size() / block;
  std::vector<std::int16_t> out(blocks * kRadpBlockSamples * channels);
  for (std::size_t b = 0; b < blocks; ++b) {
    const unsigned char* base = data.data() + b * block;
    std::int16_t* frame = out.data() + b * kRadpBlockSamples * channels;
    for (std::uint32_t c = 0; c < channels; ++c) {
      const unsigned raw_index = platform::le16(base + 4 * c);
      // A set top bit means a negative index, which becomes 0, and anything above 88 becomes 88,
      // so damaged data cannot index outside the tables.
      unsigned index = (raw_index & 0x8000) ? 0 : std::min(raw_index, 88u);
      // The stored predictor is a starting point and not a sample itself; all 32 output samples
      // come from nibbles.
      std::int32_t predictor = static_cast<std::int16_t>(platform::le16(base + 4 * c + 2));
      for (std::size_t k = 0; k < 16; ++k) {
        // In a stereo block the second channel's third data byte (c = 1, k = 2) is at 8 + 4 + 1 =
        // 13.
        const unsigned char byte = base[4 * channels + k * channels + c];
        for (unsigned half = 0; half < 2; ++half) {
          // The low nibble comes first here, the reverse of decode_wadp.
          const unsigned n = half == 0 ? (byte & 0x0Fu) : (byte >> 4);
          predictor = std::clamp(predictor + kIma.delta[index][n], -32768, 32767);
          frame[(2 * k + half) * channels + c] = static_cast<std::int16_t>(predictor);
          // Must follow the delta lookup: a nibble is scaled by the step in force before it and
          // sets the step for the one after.
          index = kIma.next[index][n];
        }
      }
    }
  }
  return out;
}

// Channels alternate in 2-byte units, so one channel's 8-byte frame is spread over four of them.
// The two previous samples carry over from frame to frame, so a channel has to be decoded from its
// start and in order.
std::vector<std::int16_t> decode_wadp(std::span<const unsigned char> data, std::uint32_t channels,
                                      const std::array<std::array<std::int16_t, 16>, 2>& coefficients) {
  // There are coefficients for two channels only; more would read past the array.
  if (channels == 0 || channels > coefficients.size()) return {};
  const std::size_t units = data.size() / (2 * channels);
  const std::size_t frames = units / 4;
  std::vector<std::int16_t> out(frames * kWadpFrameSamples * channels);
  for (std::uint32_t c = 0; c < channels; ++c) {
    std::int32_t h1 = 0, h2 = 0;
    // Byte j of frame f lies in unit 4f + j/2 of this channel.
    auto byte_at = [&](std::size_t f, std::size_t j) { return data[2 * ((4 * f + j / 2) * channels + c) + j % 2]; };
    for (std::size_t f = 0; f < frames; ++f) {
      // For the second stereo channel, byte 3 of frame 1 lies in unit 5, at 2 * (5 * 2 + 1) + 1 =
      // 23.
      const unsigned head = byte_at(f, 0);
      const unsigned pair = head >> 4, scale = head & 0x0F;
      // Only eight pairs exist; a pair index beyond them predicts nothing rather than reading past them.
      const std::int32_t c1 = pair < 8 ? coefficients[c][2 * pair] : 0;
      const std::int32_t c2 = pair < 8 ? coefficients[c][2 * pair + 1] : 0;
      for (std::size_t s = 0; s < kWadpFrameSamples; ++s) {
        const unsigned byte = byte_at(f, 1 + s / 2);
        int n = (s % 2 == 0) ? (byte >> 4) : (byte & 0x0F);
        // Nibbles 8 to 15 stand for -8 to -1.
        if (n >= 8) n -= 16;
        // The sum is 32-bit arithmetic that wraps, as the game's decoder computes it.
        const std::int64_t wide = std::int64_t{n} * (std::int64_t{2048} << scale) + std::int64_t{c1} * h1 + std::int64_t{c2} * h2 + 1024;
        // The 64-bit sum avoids signed overflow, which would be undefined; the cast to unsigned
        // then keeps the low 32 bits.
        const auto sum = static_cast<std::int32_t>(static_cast<std::uint32_t>(wide));
        // Values are in 2048ths, and the 1024 added above is half a unit, for rounding. With no
        // history, nibble 3 at scale 2 gives 3 * 8192 + 1024 = 25600, which shifts down to 12.
        const std::int16_t sample = clamp16(sum >> 11);
        out[(f * kWadpFrameSamples + s) * channels + c] = sample;
        // The older sample moves first, or both would end up the same. The history holds the
        // clamped output, not the raw sum.
        h2 = h1;
        h1 = sample;
      }
    }
  }
  return out;
}

// `p` moves through the buffer as the helpers write, so the calls below must keep the order of the
// header's fields; together they fill exactly 44 bytes before the samples.
std::vector<unsigned char> wav_bytes(std::uint32_t channels, std::uint32_t rate, std::span<const std::int16_t> samples) {
  const std::uint32_t data_bytes = static_cast<std::uint32_t>(samples.size() * 2);
  std::vector<unsigned char> out(kWavHeaderSize + samples.size() * 2);
  unsigned char* p = out.data();
  auto text = [&](const char* s) {
    std::memcpy(p, s, 4);
    p += 4;
  };
  auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) *p++ = static_cast<unsigned char>(v >> (8 * i));
  };
  auto u16 = [&](std::uint32_t v) {
    *p++ = static_cast<unsigned char>(v);
    *p++ = static_cast<unsigned char>(v >> 8);
  };
  text("RIFF");
  // A RIFF size leaves out its own 8-byte chunk head, so this is 36 plus the sample bytes.
  u32(static_cast<std::uint32_t>(out.size() - 8));
  text("WAVE");
  text("fmt ");
  // The format chunk's body is 16 bytes and starts with type 1, plain PCM.
  u32(16);
  u16(1);
  u16(channels);
  u32(rate);
  // Bytes per second, then bytes per frame: 48 kHz stereo gives 192000 and 4.
  u32(channels * 2 * rate);
  u16(channels * 2);
  u16(16);
  text("data");
  u32(data_bytes);
  for (const auto s : samples) u16(static_cast<std::uint16_t>(s));
  return out;
}

std::expected<std::vector<unsigned char>, std::string> sound_to_wav(std::span<const unsigned char> member) {
  // An oversized member gets the same answer as one with a bad header, before any output is
  // allocated.
  const auto header = member.size() > kMaxTrackBytes ? std::nullopt : parse_sound_header(member, member.size());
  if (!header) return std::unexpected(std::string(kNotAudioTrack));
  const auto data = member.subspan(kSoundHeaderSize);
  std::vector<std::int16_t> samples;
  if (header->codec == Codec::Radp) {
    samples = decode_radp(data, header->channels);
  } else {
    std::array<std::array<std::int16_t, 16>, 2> coefficients{};
    for (std::uint32_t c = 0; c < header->channels; ++c) {
      for (std::size_t i = 0; i < 16; ++i) {
        // Big-endian, although the header's channel count and rate are little-endian.
        coefficients[c][i] =
            static_cast<std::int16_t>(platform::be16(member.data() + kWadpCoefficientsOffset + kWadpChannelStride * c + 2 * i));
      }
    }
    samples = decode_wadp(data, header->channels, coefficients);
  }
  return wav_bytes(header->channels, header->rate, samples);
}

// Splits at underscores and spaces, drops a leading "pogo" or "pogo08" and an "idea" tag, parts
// digits from letters and capitalizes the rest. "pogo_idea12_boss_theme03" becomes "Boss Theme
// 03"; "pogo_idea12" has no words left and becomes "Idea 12".
std::string role_from_stem(std::string_view stem) {
  std::vector<std::string_view> words;
  std::size_t start = 0;
  // Runs one step past the end so that the last word is stored too. Doubled separators add no
  // empty words, which the indexing of first characters below relies on.
  for (std::size_t i = 0; i <= stem.size(); ++i) {
    if (i == stem.size() || stem[i] == '_' || stem[i] == ' ') {
      if (i > start) words.push_back(stem.substr(start, i - start));
      start = i + 1;
    }
  }
  std::size_t first = 0;
  if (!words.empty() && (platform::ascii_iequals(words[0], "pogo") || platform::ascii_iequals(words[0], "pogo08"))) first = 1;
  std::optional<std::string_view> idea;
  if (first < words.size() && platform::ascii_lowered(words[first]).starts_with("idea")) {
    const auto w = words[first];
    if (w.size() > 4 && is_digit(w[4])) {
      idea = w.substr(4);
      ++first;
    } else if (w.size() == 4 && first + 1 < words.size()) {
      // A bare "idea" is dropped only when another word follows; alone it stays and gives "Idea".
      ++first;
    }
  }
  std::vector<std::string> pieces;
  for (std::size_t i = first; i < words.size(); ++i) {
    const auto w = words[i];
    // Only words that start with three letters are split, so short codes such as "l3" stay whole
    // while "take2b" becomes "take", "2" and "b".
    const bool lead = w.size() >= 3 && is_letter(w[0]) && is_letter(w[1]) && is_letter(w[2]);
    const bool letters_only = std::all_of(w.begin(), w.end(), is_letter);
    if (!lead || letters_only) {
      pieces.emplace_back(w);
      continue;
    }
    std::size_t run = 0;
    for (std::size_t k = 1; k <= w.size(); ++k) {
      if (k == w.size() || is_digit(w[k]) != is_digit(w[run])) {
        pieces.emplace_back(w.substr(run, k - run));
        run = k;
      }
    }
  }
  std::string role;
  for (const auto& piece : pieces) {
    auto p = platform::ascii_lowered(piece);
    if (p == "tempmusic") {
      p = "Temp Music";
    } else if (p == "bbq") {
      p = "BBQ";
    } else {
      p[0] = ascii_upper(p[0]);
    }
    if (!role.empty()) role += ' ';
    role += p;
  }
  if (!role.empty()) return role;
  return idea ? "Idea " + std::string(*idea) : std::string(stem);
}

// Yields 0 for the menu script and the level number plus one for a "level" script, so level3 gives
// 4 and place_of subtracts the one again. The comparison is case-sensitive.
std::optional<std::uint32_t> script_value(std::string_view name) {
  if (name.size() < kScriptNameMinLength || !name.starts_with(kScriptFolder) || !name.ends_with(kScriptExtension)) {
    return std::nullopt;
  }
  if (name == "sound/zscripts/music.p3d") return 0;
  const auto rest = name.substr(kScriptFolder.size());
  constexpr std::string_view kLevel = "level";
  if (rest.starts_with(kLevel)) {
    auto digits = rest.substr(kLevel.size(), rest.size() - kLevel.size() - kScriptExtension.size());
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (!digits.empty() && std::all_of(digits.begin(), digits.end(), is_digit)) {
      // Testing the limit after each digit keeps `n` within 32 bits before the next
      // multiplication, so even a very long number cannot overflow.
      std::uint64_t n = 0;
      for (char d : digits) {
        n = n * 10 + static_cast<unsigned>(d - '0');
        // A value must fit the 32 bits the track record carries; a longer number names no level.
        if (n >= kNoEpisode) return std::nullopt;
      }
      return static_cast<std::uint32_t>(n + 1);
    }
  }
  if (rest.size() >= 5 && rest[0] == 'l' && is_digit(rest[1]) && rest[2] == '_' && rest[3] == 'e' && is_digit(rest[4])) {
    // Four values per first digit: l1_e2 gives 4 + 2 - 4 = 2 and l2_e3 gives 8 + 3 - 4 = 7.
    // Whatever follows the second digit is ignored.
    const int value = 4 * (rest[1] - '0') + (rest[4] - '0') - 4;
    // Episode numbers start at 1; l0_e0 to l0_e3 would fall before the first and name none.
    if (value < 0) return std::nullopt;
    return static_cast<std::uint32_t>(value);
  }
  return std::nullopt;
}

// Searches once per folder name, ignoring case, and takes the printable ASCII after it as the
// stem. Repeated mentions add the value again; place_of removes the duplicates.
void scan_script(std::span<const unsigned char> script, std::uint32_t value, ReferenceMap& map) {
  for (const std::string_view needle : {std::string_view("\\music\\"), std::string_view("\\ambience\\")}) {
    std::size_t i = 0;
    while (i + needle.size() <= script.size()) {
      const void* hit = std::memchr(script.data() + i, '\\', script.size() - i);
      if (hit == nullptr) break;
      i = static_cast<std::size_t>(static_cast<const unsigned char*>(hit) - script.data());
      if (i + needle.size() > script.size()) break;
      bool match = true;
      for (std::size_t k = 1; k < needle.size() && match; ++k) match = platform::ascii_lower(static_cast<char>(script[i + k])) == needle[k];
      if (!match) {
        // Moves on by one byte only, since the next backslash may begin a real match.
        ++i;
        continue;
      }
      std::size_t end = i + needle.size();
      while (end < script.size() && script[end] >= 0x20 && script[end] <= 0x7E) ++end;
      const std::size_t from = i + needle.size();
      if (end > from) {
        map[platform::ascii_lowered(std::string_view(reinterpret_cast<const char*>(script.data()) + from, end - from))].push_back(value);
      }
      // Continues after the whole run, so a second folder name inside the same text belongs to the
      // first reference.
      i = end;
    }
  }
}

// Works on a sorted copy, leaving the caller's list as it was. Values 5, 4, 0, 8, 4 reduce to 4,
// 5, 8 and give "Levels 3–4, 7" with first_episode 4.
Placement place_of(const std::vector<std::uint32_t>* values) {
  Placement p;
  if (values == nullptr || values->empty()) return p;
  std::vector<std::uint32_t> v = *values;
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
  // A track heard in both menus and levels is placed by its levels alone; "Menus" is left for
  // those with nothing but zeros.
  v.erase(std::remove(v.begin(), v.end(), 0u), v.end());
  if (v.empty()) {
    p.first_episode = 0;
    p.place = "Menus";
    return p;
  }
  p.first_episode = v.front();
  std::string runs;
  for (std::size_t i = 0; i < v.size();) {
    std::size_t j = i;
    while (j + 1 < v.size() && v[j + 1] == v[j] + 1) ++j;
    if (!runs.empty()) runs += ", ";
    runs += std::to_string(v[i] - 1);
    if (j > i) runs += kEnDash + std::to_string(v[j] - 1);
    i = j + 1;
  }
  // The plural depends on the number of levels, not of runs, so a single run such as 3–4 still
  // reads "Levels".
  p.place = (v.size() == 1 ? "Level " : "Levels ") + runs;
  return p;
}


}  // namespace lumo::content
