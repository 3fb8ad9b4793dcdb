#pragma once
// The game's sound files on their own: the header, the two ADPCM codecs, WAV data, and the names
// and script references the soundtrack is built from. No file access, so fuzzers reach all of it.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace lumo::content {

inline constexpr const char* kNotAudioTrack = "This file is not a supported audio track.";

// A sound file's header precedes its data whole; only its first part is needed to list it.
inline constexpr std::size_t kSoundHeaderSize = 2048;
// Magic, codec, channels, rate and the 256-byte internal path all lie in the first 280 bytes.
inline constexpr std::size_t kSoundHeaderExamined = 280;
inline constexpr std::size_t kInternalPathOffset = 24;
inline constexpr std::size_t kInternalPathMax = 256;
// The rates the game's mixer plays; anything else is not one of its tracks.
inline constexpr std::uint32_t kMinSampleRate = 8000;
inline constexpr std::uint32_t kMaxSampleRate = 48000;
// Scripts are a few KiB; a bigger one is not a script the game could load, so it is ignored.
inline constexpr std::uint64_t kMaxScriptBytes = 16ull << 20;
// Half an hour of 48 kHz stereo RADP; the game's longest tracks are a few minutes. It keeps a
// lying member from making us decode gigabytes, and the WAV's 32-bit sizes far from overflowing.
inline constexpr std::uint64_t kMaxTrackBytes = 128ull << 20;
// The value that marks a track no script refers to.
inline constexpr std::uint32_t kNoEpisode = 4294967295u;

inline constexpr std::size_t kWavHeaderSize = 44;

enum class Codec { Radp, Wadp };

// The fields of a usable sound file's header.
struct SoundHeader {
  Codec codec = Codec::Radp;
  std::uint32_t channels = 0;
  std::uint32_t rate = 0;
  std::string internal_path;  // UTF-8, backslashes kept as stored
};

// The header when the file is usable: at least 280 bytes examined, magic and codec, 1 or 2
// channels, a rate from 8000 to 48000 and a member of at least 2048 bytes.
std::optional<SoundHeader> parse_sound_header(std::span<const unsigned char> head, std::uint64_t member_size);

// Sample frames per channel the data of `data_size` bytes holds.
std::uint64_t sound_frames(Codec codec, std::uint32_t channels, std::uint64_t data_size);

// Interleaved signed 16-bit samples.
std::vector<std::int16_t> decode_radp(std::span<const unsigned char> data, std::uint32_t channels);
// `coefficients[c]` are channel c's sixteen decoder coefficients (eight pairs).
std::vector<std::int16_t> decode_wadp(std::span<const unsigned char> data, std::uint32_t channels,
                                      const std::array<std::array<std::int16_t, 16>, 2>& coefficients);

// A whole member decoded to a WAV file's bytes, or kNotAudioTrack.
std::expected<std::vector<unsigned char>, std::string> sound_to_wav(std::span<const unsigned char> member);

// The 44-byte header and the samples, little-endian.
std::vector<unsigned char> wav_bytes(std::uint32_t channels, std::uint32_t rate, std::span<const std::int16_t> samples);

// The words a track is called by, from its file's stem.
std::string role_from_stem(std::string_view stem);

// The value of a sound script from its name (slashes), or none when the member is no script.
std::optional<std::uint32_t> script_value(std::string_view name);

// Lower-cased track stems, each with the values of the scripts that mention it.
using ReferenceMap = std::unordered_map<std::string, std::vector<std::uint32_t>>;
// Adds every "\music\..." and "\ambience\..." reference in one script's bytes.
void scan_script(std::span<const unsigned char> script, std::uint32_t value, ReferenceMap& map);

// "Menus", "Level 3", "Levels 3–4, 7" (values minus one), or empty without references; and the
// smallest non-zero value (0 when only 0, kNoEpisode when none).
struct Placement {
  std::string place;
  std::uint32_t first_episode = kNoEpisode;
};
Placement place_of(const std::vector<std::uint32_t>* values);

}  // namespace lumo::content
