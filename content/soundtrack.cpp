#include "content/soundtrack.hpp"

#include <algorithm>
#include <cstring>
#include <system_error>
#include <unordered_set>

#include "core/activity.hpp"
#include "core/events.hpp"
#include "core/launcher_state.hpp"
#include "platform/byte_order.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/text.hpp"

namespace lumo::content {

namespace {

constexpr std::string_view kScriptFolder = "sound/zscripts/";
constexpr std::string_view kScriptExtension = ".p3d";
// Shorter names cannot hold the folder, a name and the extension.
constexpr std::size_t kScriptNameMinLength = 19;
constexpr const char* kMiddleDot = " \xC2\xB7 ";
constexpr const char* kEnDash = "\xE2\x80\x93";
constexpr const char* kExportFolder = "Glass Harbor Soundtrack";

// RADP: per block and channel a 4-byte header and 16 data bytes giving 32 samples.
constexpr std::size_t kRadpBlockBytes = 20;
constexpr std::size_t kRadpBlockSamples = 32;
// WADP: 8-byte frames, a header byte and 14 nibbles.
constexpr std::size_t kWadpFrameBytes = 8;
constexpr std::size_t kWadpFrameSamples = 14;
constexpr std::size_t kWadpCoefficientsOffset = 420;
constexpr std::size_t kWadpChannelStride = 40;

constexpr std::int16_t kImaSteps[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
constexpr int kImaIndexStep[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

// Every (step index, nibble) pair worked out once: the signed change of the predictor and the next
// index, so that decoding a sample is two table reads and a clamp.
struct ImaTables {
  std::int32_t delta[89][16];
  unsigned char next[89][16];
};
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
      t.next[i][n] = static_cast<unsigned char>(std::clamp(i + kImaIndexStep[n], 0, 88));
    }
  }
  return t;
}();

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = ascii_lower(c);
  return out;
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

std::string slashes(std::string_view name) {
  std::string out(name);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const auto at = s.find(sep, start);
    parts.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

std::int16_t clamp16(std::int32_t v) { return static_cast<std::int16_t>(std::clamp(v, -32768, 32767)); }

std::string category_of(const std::vector<std::string_view>& parts) {
  for (std::size_t i = 0; i + 2 < parts.size(); ++i) {
    if (iequals(parts[i], "sounds")) return lower(parts[i + 1]);
  }
  return parts.size() >= 2 ? lower(parts[parts.size() - 2]) : std::string();
}

std::string_view stem_of(std::string_view file) {
  const auto dot = file.rfind('.');
  return dot == std::string_view::npos ? file : file.substr(0, dot);
}

// One listing of the archive serves the track list and the reads that follow it.
struct Listed {
  std::filesystem::path archive;
  formats::ArchiveListing members;
  std::vector<Track> tracks;
};

std::expected<ReferenceMap, std::string> reference_map(const formats::OpenArchive& file,
                                                       const formats::ArchiveListing& members) {
  ReferenceMap map;
  for (const auto& m : members) {
    const auto name = slashes(m.name);
    if (name.size() < kScriptNameMinLength || !name.starts_with(kScriptFolder) || !name.ends_with(kScriptExtension)) {
      continue;
    }
    const auto value = script_value(name);
    if (!value || m.size > kMaxScriptBytes) continue;
    auto bytes = file.read_head(m, m.size);
    if (!bytes) return std::unexpected(bytes.error());
    scan_script(*bytes, *value, map);
  }
  return map;
}

std::expected<Listed, std::string> list_tracks(const std::filesystem::path& game_folder) {
  Listed listed;
  listed.archive = sound_archive(game_folder);
  auto members = formats::read_archive_index(listed.archive);
  if (!members) return std::unexpected(members.error());
  listed.members = std::move(*members);
  auto file = formats::OpenArchive::open(listed.archive);
  if (!file) return std::unexpected(file.error());
  auto map = reference_map(*file, listed.members);
  if (!map) return std::unexpected(map.error());

  auto& tracks = listed.tracks;
  for (std::size_t id = 0; id < listed.members.size(); ++id) {
    const auto& m = listed.members[id];
    if (!m.name.ends_with(".rsd") || m.size < kSoundHeaderExamined) continue;
    auto head = file->read_head(m, kSoundHeaderExamined);
    if (!head) return std::unexpected(head.error());
    const auto header = parse_sound_header(*head, m.size);
    if (!header) continue;
    const auto path = slashes(header->internal_path);
    const auto parts = split(path, '/');
    Track t;
    t.category = category_of(parts);
    if (t.category != "music" && t.category != "ambience") continue;
    t.id = static_cast<std::uint32_t>(id);
    t.file = std::string(parts.back());
    const auto stem = stem_of(t.file);
    t.channels = header->channels;
    t.rate = header->rate;
    t.seconds = static_cast<double>(sound_frames(header->codec, t.channels, m.size - kSoundHeaderSize)) / t.rate;
    t.role = role_from_stem(stem);
    const auto found = map->find(lower(stem));
    auto placement = place_of(found == map->end() ? nullptr : &found->second);
    t.place = std::move(placement.place);
    t.first_episode = placement.first_episode;
    t.name = t.place.empty() ? t.role : t.role + kMiddleDot + t.place;
    tracks.push_back(std::move(t));
  }

  std::stable_sort(tracks.begin(), tracks.end(), [](const Track& a, const Track& b) {
    if (a.category != b.category) return a.category < b.category;
    const auto ra = lower(a.role), rb = lower(b.role);
    if (ra != rb) return ra < rb;
    if (a.first_episode != b.first_episode) return a.first_episode < b.first_episode;
    return a.file < b.file;
  });
  std::unordered_map<std::string, unsigned> seen;
  for (auto& t : tracks) {
    const auto count = ++seen[t.category + '\0' + lower(t.name)];
    if (count > 1) t.name += " (" + std::to_string(count) + ")";
  }
  return listed;
}

std::expected<std::vector<unsigned char>, std::string> member_wav(const std::filesystem::path& archive,
                                                                  const formats::ArchiveMember& member) {
  // Far larger than any track; refused before a byte is read, as no WAV could hold it.
  if (member.size > kMaxTrackBytes) return std::unexpected(std::string(kNotAudioTrack));
  auto bytes = formats::read_member(archive, member);
  if (!bytes) return std::unexpected(bytes.error());
  return sound_to_wav(*bytes);
}

}  // namespace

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
  const auto path = head.subspan(kInternalPathOffset, kInternalPathMax);
  const auto end = std::find(path.begin(), path.end(), 0);
  h.internal_path = platform::utf8_lossy(std::span<const unsigned char>(path.begin(), end));
  return h;
}

std::uint64_t sound_frames(Codec codec, std::uint32_t channels, std::uint64_t data_size) {
  if (channels == 0) return 0;
  if (codec == Codec::Radp) return data_size / (kRadpBlockBytes * channels) * kRadpBlockSamples;
  return data_size / (kWadpFrameBytes * channels) * kWadpFrameSamples;
}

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
      unsigned index = (raw_index & 0x8000) ? 0 : std::min(raw_index, 88u);
      std::int32_t predictor = static_cast<std::int16_t>(platform::le16(base + 4 * c + 2));
      for (std::size_t k = 0; k < 16; ++k) {
        const unsigned char byte = base[4 * channels + k * channels + c];
        for (unsigned half = 0; half < 2; ++half) {
          const unsigned n = half == 0 ? (byte & 0x0Fu) : (byte >> 4);
          predictor = std::clamp(predictor + kIma.delta[index][n], -32768, 32767);
          frame[(2 * k + half) * channels + c] = static_cast<std::int16_t>(predictor);
          index = kIma.next[index][n];
        }
      }
    }
  }
  return out;
}

std::vector<std::int16_t> decode_wadp(std::span<const unsigned char> data, std::uint32_t channels,
                                      const std::array<std::array<std::int16_t, 16>, 2>& coefficients) {
  if (channels == 0 || channels > coefficients.size()) return {};
  const std::size_t units = data.size() / (2 * channels);
  const std::size_t frames = units / 4;
  std::vector<std::int16_t> out(frames * kWadpFrameSamples * channels);
  for (std::uint32_t c = 0; c < channels; ++c) {
    std::int32_t h1 = 0, h2 = 0;
    // Byte j of frame f lies in unit 4f + j/2 of this channel.
    auto byte_at = [&](std::size_t f, std::size_t j) { return data[2 * ((4 * f + j / 2) * channels + c) + j % 2]; };
    for (std::size_t f = 0; f < frames; ++f) {
      const unsigned head = byte_at(f, 0);
      const unsigned pair = head >> 4, scale = head & 0x0F;
      // Only eight pairs exist; a pair index beyond them predicts nothing rather than reading past them.
      const std::int32_t c1 = pair < 8 ? coefficients[c][2 * pair] : 0;
      const std::int32_t c2 = pair < 8 ? coefficients[c][2 * pair + 1] : 0;
      for (std::size_t s = 0; s < kWadpFrameSamples; ++s) {
        const unsigned byte = byte_at(f, 1 + s / 2);
        int n = (s % 2 == 0) ? (byte >> 4) : (byte & 0x0F);
        if (n >= 8) n -= 16;
        // The sum is 32-bit arithmetic that wraps, as the game's decoder computes it.
        const std::int64_t wide = (std::int64_t{n} << scale) * 2048 + std::int64_t{c1} * h1 + std::int64_t{c2} * h2 + 1024;
        const auto sum = static_cast<std::int32_t>(static_cast<std::uint32_t>(wide));
        const std::int16_t sample = clamp16(sum >> 11);
        out[(f * kWadpFrameSamples + s) * channels + c] = sample;
        h2 = h1;
        h1 = sample;
      }
    }
  }
  return out;
}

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
  u32(static_cast<std::uint32_t>(out.size() - 8));
  text("WAVE");
  text("fmt ");
  u32(16);
  u16(1);
  u16(channels);
  u32(rate);
  u32(channels * 2 * rate);
  u16(channels * 2);
  u16(16);
  text("data");
  u32(data_bytes);
  for (const auto s : samples) u16(static_cast<std::uint16_t>(s));
  return out;
}

std::expected<std::vector<unsigned char>, std::string> sound_to_wav(std::span<const unsigned char> member) {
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
        coefficients[c][i] =
            static_cast<std::int16_t>(platform::be16(member.data() + kWadpCoefficientsOffset + kWadpChannelStride * c + 2 * i));
      }
    }
    samples = decode_wadp(data, header->channels, coefficients);
  }
  return wav_bytes(header->channels, header->rate, samples);
}

std::string role_from_stem(std::string_view stem) {
  std::vector<std::string_view> words;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= stem.size(); ++i) {
    if (i == stem.size() || stem[i] == '_' || stem[i] == ' ') {
      if (i > start) words.push_back(stem.substr(start, i - start));
      start = i + 1;
    }
  }
  std::size_t first = 0;
  if (!words.empty() && (iequals(words[0], "pogo") || iequals(words[0], "pogo08"))) first = 1;
  std::optional<std::string_view> idea;
  if (first < words.size() && lower(words[first]).starts_with("idea")) {
    const auto w = words[first];
    if (w.size() > 4 && is_digit(w[4])) {
      idea = w.substr(4);
      ++first;
    } else if (w.size() == 4 && first + 1 < words.size()) {
      ++first;
    }
  }
  std::vector<std::string> pieces;
  for (std::size_t i = first; i < words.size(); ++i) {
    const auto w = words[i];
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
    auto p = lower(piece);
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
    const int value = 4 * (rest[1] - '0') + (rest[4] - '0') - 4;
    // Episode numbers start at 1; l0_e0 to l0_e3 would fall before the first and name none.
    if (value < 0) return std::nullopt;
    return static_cast<std::uint32_t>(value);
  }
  return std::nullopt;
}

void scan_script(std::span<const unsigned char> script, std::uint32_t value, ReferenceMap& map) {
  for (const std::string_view needle : {std::string_view("\\music\\"), std::string_view("\\ambience\\")}) {
    std::size_t i = 0;
    while (i + needle.size() <= script.size()) {
      const void* hit = std::memchr(script.data() + i, '\\', script.size() - i);
      if (hit == nullptr) break;
      i = static_cast<std::size_t>(static_cast<const unsigned char*>(hit) - script.data());
      if (i + needle.size() > script.size()) break;
      bool match = true;
      for (std::size_t k = 1; k < needle.size() && match; ++k) match = ascii_lower(static_cast<char>(script[i + k])) == needle[k];
      if (!match) {
        ++i;
        continue;
      }
      std::size_t end = i + needle.size();
      while (end < script.size() && script[end] >= 0x20 && script[end] <= 0x7E) ++end;
      const std::size_t from = i + needle.size();
      if (end > from) {
        map[lower(std::string_view(reinterpret_cast<const char*>(script.data()) + from, end - from))].push_back(value);
      }
      i = end;
    }
  }
}

Placement place_of(const std::vector<std::uint32_t>* values) {
  Placement p;
  if (values == nullptr || values->empty()) return p;
  std::vector<std::uint32_t> v = *values;
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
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
  p.place = (v.size() == 1 ? "Level " : "Levels ") + runs;
  return p;
}

nlohmann::ordered_json to_json(const Track& t) {
  return {{"id", t.id},
          {"category", t.category},
          {"name", t.name},
          {"role", t.role},
          {"place", t.place},
          {"file", t.file},
          {"favourite", nullptr},
          {"first_episode", t.first_episode},
          {"seconds", t.seconds},
          {"channels", t.channels},
          {"rate", t.rate}};
}

std::filesystem::path sound_archive(const std::filesystem::path& game_folder) {
  const auto sound = game_folder / "files" / "sound.rcf";
  std::error_code ec;
  if (std::filesystem::exists(sound, ec)) return sound;
  return game_folder / "files" / "default.rcf";
}

std::expected<std::vector<Track>, std::string> list_soundtrack(const std::filesystem::path& game_folder) {
  auto listed = list_tracks(game_folder);
  if (!listed) return std::unexpected(listed.error());
  return std::move(listed->tracks);
}

std::expected<std::vector<unsigned char>, std::string> track_wav(const std::filesystem::path& game_folder,
                                                                 std::uint32_t id) {
  const auto archive = sound_archive(game_folder);
  auto members = formats::read_archive_index(archive);
  if (!members) return std::unexpected(members.error());
  if (id >= members->size()) return std::unexpected(std::string(kNoSuchTrack));
  return member_wav(archive, (*members)[id]);
}

std::string export_base_name(std::string_view file) {
  const auto base = stem_of(file);
  std::string out;
  out.reserve(base.size() + 4);
  for (std::size_t i = 0; i < base.size(); ++i) {
    const auto b = static_cast<unsigned char>(base[i]);
    // U+0080 to U+009F are two bytes in UTF-8: C2 80 to C2 9F.
    if (b == 0xC2 && i + 1 < base.size() && static_cast<unsigned char>(base[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(base[i + 1]) <= 0x9F) {
      out += '_';
      ++i;
    } else if (b < 0x20 || b == 0x7F || std::strchr("<>:\"/\\|?*", static_cast<char>(b)) != nullptr) {
      out += '_';
    } else {
      out += static_cast<char>(b);
    }
  }
  return out;
}

std::expected<std::optional<std::uint64_t>, std::string> export_tracks(core::LauncherState& state,
                                                                       const std::filesystem::path& game_folder,
                                                                       const std::vector<std::uint32_t>& ids) {
  auto chosen = state.dialogs->pick_folder();
  if (!chosen) return std::unexpected(chosen.error());
  if (!*chosen) return std::optional<std::uint64_t>();
  // Exports are never refused; the lease only tells the rest of the launcher one is running.
  const auto lease = state.activities->try_take(core::Activity::Exporting);

  auto listed = list_tracks(game_folder);
  if (!listed) return std::unexpected(listed.error());
  std::unordered_map<std::uint32_t, const Track*> by_id;
  for (const auto& t : listed->tracks) by_id.emplace(t.id, &t);
  std::vector<const Track*> selected;
  for (const auto id : ids) {
    if (const auto found = by_id.find(id); found != by_id.end()) selected.push_back(found->second);
  }

  const std::uint64_t total = selected.size();
  const auto root = **chosen / kExportFolder;
  std::unordered_set<std::string> used;
  for (std::uint64_t i = 0; i < total; ++i) {
    const Track& t = *selected[i];
    const auto folder = root / (t.category == "music" ? "Music" : "Ambience");
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return std::unexpected("Could not create " + platform::display_text(folder) + ": " + platform::error_text(ec));
    // The name holds no separator and ends in ".wav", so the path stays inside `folder`.
    const auto base = export_base_name(t.file);
    std::string name = base + ".wav";
    if (used.contains((folder / name).string())) name = base + "-" + std::to_string(t.id) + ".wav";
    const auto path = folder / name;
    used.insert(path.string());
    core::emit_event(state, core::events::ExportProgress{i, total, name});
    auto wav = member_wav(listed->archive, listed->members[t.id]);
    if (!wav) return std::unexpected(wav.error());
    const std::string_view bytes(reinterpret_cast<const char*>(wav->data()), wav->size());
    if (auto written = platform::write_file_atomic(path, bytes); !written) {
      return std::unexpected("Could not write " + platform::display_text(path) + ": " + written.error());
    }
  }
  core::emit_event(state, core::events::ExportProgress{total, total, ""});
  return std::optional<std::uint64_t>(total);
}

}  // namespace lumo::content
