#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <numbers>

#include "content/soundtrack.hpp"
#include "core/launcher_state.hpp"
#include "testkit/sound.hpp"
#include "testkit/temp_home.hpp"
#include "testkit/writers.hpp"
#include "platform/folders.hpp"

namespace lumo {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;
using content::Codec;

// Taking int lets a test mix characters and numbers in one list; each value is cut to its low 8
// bits.
Bytes bytes(std::initializer_list<int> v) {
  Bytes b;
  for (int x : v) b.push_back(static_cast<unsigned char>(x));
  return b;
}

// A sound file around `data`; `channels` and `rate` as written, so bad ones can be.
Bytes sound(const std::string& path, const std::string& codec = "RADP", std::uint32_t channels = 1,
            std::uint32_t rate = 22050, Bytes data = Bytes(40, 0)) {
  // The finished file is a 2048-byte header followed by the data. The default 40 zero bytes make
  // two mono RADP blocks of 20 bytes, or 64 samples.
  writers::SoundFile f;
  f.codec = codec;
  f.channels = channels;
  f.rate = rate;
  f.internal_path = path;
  f.data = std::move(data);
  return writers::sound_file(f);
}

// Success becomes an empty string, so comparing with an expected message fails normally when a
// call unexpectedly succeeds, instead of reading an error that is not there.
template <class T>
std::string error_of(const std::expected<T, std::string>& r) {
  return r ? std::string() : r.error();
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A game folder whose sound archive the test lays out.
struct Game {
  // Must come before folder, whose initialiser reads the root of this home.
  test::TempDataHome home;
  fs::path folder = home.root() / "game";

  void archive(const std::string& name, const std::vector<writers::ArchiveEntry>& entries) {
    const auto image = writers::write_archive(entries);
    test::spit(folder / "files" / name, std::string(image.bytes.begin(), image.bytes.end()));
  }
  std::vector<content::Track> list() {
    auto tracks = content::list_soundtrack(game::GameFolder(folder));
    // The streamed error() is evaluated only when the check fails, so it is not read from a result
    // that holds tracks. After a failure the empty list lets the test continue.
    EXPECT_TRUE(tracks) << tracks.error();
    return tracks ? *tracks : std::vector<content::Track>{};
  }
};

// ---- names and places ----

TEST(Soundtrack, RolesComeFromTheFileStem) {
  // A leading "pogo" goes together with its number, so "pogo08_bbq" keeps nothing of the 08. The
  // number after "idea" survives only when no other word follows: "idea12" gives "Idea 12", but
  // "idea12_boss" gives "Boss".
  const std::pair<const char*, const char*> cases[] = {
      {"pogo_combat01_loop", "Combat 01 Loop"},
      {"idea12", "Idea 12"},
      {"idea12_boss", "Boss"},
      {"pogo08_bbq", "BBQ"},
      {"tempmusic", "Temp Music"},
      {"POGO_Town Square2", "Town Square 2"},
      {"idea", "Idea"},           // alone, "idea" is the only word left
      {"idea_calm", "Calm"},      // before other words it is dropped, with no number
      {"ideas", "Ideas"},         // not followed by a digit: an ordinary word
      {"pogo", "pogo"},           // nothing left and no number: the stem unchanged
      {"__", "__"},
      {"ab1_x2", "Ab1 X2"},       // fewer than three leading letters: not split
      {"lake-3b", "Lake- 3 B"},   // runs of digits and of anything else
      {"idea3a", "Idea 3a"},
      {"pogo08_idea4", "Idea 4"},
  };
  for (const auto& [stem, role] : cases) {
    SCOPED_TRACE(stem);
    EXPECT_EQ(content::role_from_stem(stem), role);
  }
}

TEST(Soundtrack, ScriptValuesComeFromTheirNames) {
  // "levelN" gives N + 1, which leaves 0 for music. "l2_e3" gives (2 - 1) * 4 + 3 = 7 and "l1_e1"
  // gives 1. Only the second form may carry a suffix such as "_boss". A number too large for 32
  // bits gives no value.
  const std::pair<const char*, std::optional<std::uint32_t>> cases[] = {
      {"sound/zscripts/music.p3d", 0},
      {"sound/zscripts/level3.p3d", 4},
      {"sound/zscripts/level+7.p3d", 8},
      {"sound/zscripts/level0.p3d", 1},
      {"sound/zscripts/level.p3d", std::nullopt},
      {"sound/zscripts/level3x.p3d", std::nullopt},
      {"sound/zscripts/level99999999999.p3d", std::nullopt},
      {"sound/zscripts/l2_e3.p3d", 7},
      {"sound/zscripts/l1_e1_boss.p3d", 1},
      {"sound/zscripts/l0_e2.p3d", std::nullopt},
      {"sound/zscripts/L2_e3.p3d", std::nullopt},
      {"sound/zscripts/x.p3d", std::nullopt},
      {"sound/zscripts/.p3d", std::nullopt},
      {"sound/scripts/level3.p3d", std::nullopt},
      {"sound/zscripts/level3.txt", std::nullopt},
  };
  for (const auto& [name, value] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(content::script_value(name), value);
  }
}

TEST(Soundtrack, PlacesGroupLevelsIntoRuns) {
  struct Case {
    std::optional<std::vector<std::uint32_t>> values;
    const char* place;
    std::uint32_t first_episode;
  };
  // A value is one more than the level shown. The last list sorts to 2, 3, 4, 7, 9, 10 and reads
  // as levels 1 to 3, 6, and 8 to 9. Next to real levels a 0 is dropped, so {0, 4, 4, 0} starts at
  // episode 4. The literals are split after \x93 because a digit following it would be read as
  // part of the hex escape.
  const Case cases[] = {
      {std::nullopt, "", content::kNoEpisode},
      {std::vector<std::uint32_t>{0}, "Menus", 0},
      {std::vector<std::uint32_t>{0, 0}, "Menus", 0},
      {std::vector<std::uint32_t>{4, 5}, "Levels 3\xE2\x80\x93"
                                         "4",
       4},
      {std::vector<std::uint32_t>{6}, "Level 5", 6},
      {std::vector<std::uint32_t>{0, 4, 4, 0}, "Level 3", 4},
      {std::vector<std::uint32_t>{10, 9, 2, 3, 4, 7}, "Levels 1\xE2\x80\x93"
                                                      "3, 6, 8\xE2\x80\x93"
                                                      "9",
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.place);
    // A null pointer stands for a track that no script refers to, which is different from a list
    // holding only 0.
    const auto p = content::place_of(c.values ? &*c.values : nullptr);
    EXPECT_EQ(p.place, c.place);
    EXPECT_EQ(p.first_episode, c.first_episode);
  }
}

TEST(Soundtrack, ScriptsAreSearchedIgnoringCaseUpToTheFirstUnprintableByte) {
  content::ReferenceMap map;
  using namespace std::string_literals;
  // The s suffix keeps the zero bytes inside the string; a plain literal would end at the first
  // one.
  const std::string script = "x\\MUSIC\\Pogo_Theme\0\\music\\pogo_theme\x7f"s +
                             "\\ambience\\Waves Night~\n\\music\\\0\\music\\a\\music\\b"s;
  content::scan_script(text(script), 3, map);
  // The same name found twice is recorded twice, so repeats are left for the place naming to
  // remove.
  EXPECT_EQ(map["pogo_theme"], (std::vector<std::uint32_t>{3, 3}));
  EXPECT_EQ(map["waves night~"], (std::vector<std::uint32_t>{3}));
  // The run after "\music\" takes in the next "\music\": searching goes on after the run.
  EXPECT_EQ(map["a\\music\\b"], (std::vector<std::uint32_t>{3}));
  // count is used because indexing with [] would insert "b" and spoil the size check that follows.
  EXPECT_EQ(map.count("b"), 0u);
  // The "\music\" directly followed by a zero byte names nothing and adds no entry.
  EXPECT_EQ(map.size(), 3u);
}

// ---- headers ----

TEST(Soundtrack, OnlyUsableHeadersAreAccepted) {
  const auto good = sound("a\\sounds\\music\\x.rsd");
  struct Case {
    const char* what;
    Bytes file;
    bool usable;
  };
  // Overwrites four bytes of a valid file in the machine's byte order. Offset 16 holds the rate,
  // which makes a rate one below the limit easy to write.
  auto with = [&](std::size_t at, std::uint32_t v) {
    Bytes b = good;
    std::memcpy(b.data() + at, &v, 4);
    return b;
  };
  Bytes bad_magic = good;
  bad_magic[3] = '5';
  const Case cases[] = {
      {"mono RADP", good, true},
      {"stereo WADP", sound("x", "WADP", 2, 48000), true},
      {"rate 8000", sound("x", "RADP", 1, 8000), true},
      {"3 channels", sound("x", "RADP", 3), false},
      {"no channels", sound("x", "RADP", 0), false},
      {"rate 96000", sound("x", "RADP", 1, 96000), false},
      {"rate 7999", with(16, 7999), false},
      {"another codec", sound("x", "PCM "), false},
      {"lower-case codec", sound("x", "radp"), false},
      {"another magic", bad_magic, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The parser gets the first 280 bytes and the full member size separately, so a header can be
    // judged without loading the sound data.
    EXPECT_EQ(content::parse_sound_header(std::span(c.file).first(280), c.file.size()).has_value(), c.usable);
  }
  EXPECT_FALSE(content::parse_sound_header(std::span(good).first(279), good.size())) << "fewer than 280 bytes";
  EXPECT_FALSE(content::parse_sound_header(std::span(good).first(280), 2047)) << "a member shorter than its header";
  // A longer span is accepted as well; 280 bytes is the minimum, not an exact length.
  const auto h = content::parse_sound_header(good, good.size());
  ASSERT_TRUE(h);
  EXPECT_EQ(h->internal_path, "a\\sounds\\music\\x.rsd");
  // A path that fills all 256 bytes has no terminator and is taken whole.
  const auto full = sound(std::string(256, 'p') + "tail");
  EXPECT_EQ(content::parse_sound_header(full, full.size())->internal_path, std::string(256, 'p'));
}

// ---- decoders, against vectors worked out by hand ----

Bytes radp_block(int index, int predictor, Bytes data) {
  // A mono block is 20 bytes: index and predictor, each with the low byte first, then 16 data
  // bytes. Negative predictors come out in two's complement, so -5 is written as FB FF.
  Bytes b = {static_cast<unsigned char>(index & 0xFF), static_cast<unsigned char>(index >> 8),
             static_cast<unsigned char>(predictor & 0xFF), static_cast<unsigned char>((predictor >> 8) & 0xFF)};
  // Short data is filled with zero nibbles, which still move the decoder: each adds step/8 and
  // lowers the index.
  data.resize(16, 0);
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

TEST(Soundtrack, RadpDecodesImaNibblesLowFirst) {
  // Step 7: nibble 7 adds 0 + 1 + 3 + 7 = 11 and moves the index to 8 (step 16); nibble 0 adds 16/8
  // = 2 and steps back to 7 (step 14); nibble 8 takes 14/8 = 1 away; then 0s add step/8 while the
  // index falls to 0, where 7/8 adds nothing.
  auto s = content::decode_radp(radp_block(0, 0, bytes({0x07, 0x08})), 1);
  // 16 data bytes hold two nibbles each, giving 32 samples; the predictor in the header is not
  // output as a sample.
  ASSERT_EQ(s.size(), 32u);
  const std::vector<std::int16_t> head = {11, 13, 12, 13, 14, 15, 16, 17, 18, 18};
  EXPECT_EQ(std::vector<std::int16_t>(s.begin(), s.begin() + 10), head);
  EXPECT_EQ(s.back(), 18);

  struct Case {
    const char* what;
    int index, predictor;
    int byte;
    std::int16_t first, second;
  };
  // In the second case index 0 means step 7: the low nibble 1 adds 7 >> 2 = 1 to -5, and the high
  // nibble 0 adds nothing. In the third, step 32767 takes 4095 away, then the index drops to 87,
  // where the step is 29794.
  const Case cases[] = {
      // 4095 + 8191 + 16383 + 32767 = 61436 either way, clamped at both ends.
      {"clamped high then low", 88, 32760, 0xF7, 32767, 32767 - 61436},
      {"top bit set means index 0", 0x8000 | 40, -5, 0x01, -4, -4},
      {"index above 88 means 88", 300, 0, 0x08, -4095, -4095 + (29794 >> 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto out = content::decode_radp(radp_block(c.index, c.predictor, bytes({c.byte})), 1);
    EXPECT_EQ(out[0], c.first);
    EXPECT_EQ(out[1], c.second);
  }
}

TEST(Soundtrack, RadpStereoInterleavesHeadersBytesAndSamples) {
  // Headers for both channels, then data bytes alternate: channel 1's first byte is at 4 * 2 + 1.
  Bytes block = {0, 0, 100, 0, 0, 0, 0x18, 0xFC};  // channel 0 predictor 100, channel 1 -1000
  Bytes data(32, 0);
  data[1] = 0x07;  // channel 1, first byte: +11 then +2
  block.insert(block.end(), data.begin(), data.end());
  block.insert(block.end(), 7, 0xAA);  // a remainder shorter than a block is ignored
  // Samples come out frame by frame, so channel 1 is at the odd positions: -1000 + 11 = -989 at 1,
  // then + 2 = -987 at 3. The 40-byte block gives 32 frames of two samples.
  auto s = content::decode_radp(block, 2);
  ASSERT_EQ(s.size(), 64u);
  EXPECT_EQ(s[0], 100);  // 7/8 adds nothing
  EXPECT_EQ(s[1], -989);
  EXPECT_EQ(s[3], -987);
  // 39 bytes is one short of a stereo block, so there is nothing to decode and no partial output.
  EXPECT_TRUE(content::decode_radp(Bytes(39, 0), 2).empty());
}

TEST(Soundtrack, WadpDecodesDspFramesWithEachChannelsCoefficients) {
  // Each channel has eight pairs of coefficients, for the last sample and the one before it, in
  // units where 2048 means 1.0.
  std::array<std::array<std::int16_t, 16>, 2> coef{};
  coef[0][0] = 2048;  // channel 0, pair 0: repeat the last sample
  coef[1][2] = 1024;  // channel 1, pair 1: half the last sample
  // Channel 0, pair 0, scale 0: nibbles 1, 2, -1 give (2048 + 1024) >> 11 = 1, (4096 + 2048 + 1024) >> 11
  // = 3, (-2048 + 6144 + 1024) >> 11 = 2, then 2 held. Second frame, pair 1 (zero for channel 0),
  // scale 4: -8 gives (-262144 + 1024) >> 11 = -128 (the shift rounds down), 7 gives 112.
  const Bytes ch0 = bytes({0x00, 0x12, 0xF0, 0, 0, 0, 0, 0, 0x14, 0x87, 0, 0, 0, 0, 0, 0});
  auto mono = content::decode_wadp(ch0, 1, coef);
  // A frame is 8 bytes: one with the pair in its high nibble and the scale in its low one, then 14
  // sample nibbles, high nibble first. 16 bytes therefore give 28 samples.
  ASSERT_EQ(mono.size(), 28u);
  EXPECT_EQ((std::vector<std::int16_t>(mono.begin(), mono.begin() + 4)), (std::vector<std::int16_t>{1, 3, 2, 2}));
  EXPECT_EQ(mono[13], 2);
  EXPECT_EQ(mono[14], -128);
  EXPECT_EQ(mono[15], 112);
  // The pair is zero here, so nothing carries over from 112; with pair 0 the value would have been
  // held.
  EXPECT_EQ(mono[16], 0);

  // Stereo: 2-byte units alternate between the channels. Channel 1, pair 1, scale 4: 7 gives 112,
  // then 0 gives (1024 * 112 + 1024) >> 11 = 56.
  const Bytes ch1 = bytes({0x14, 0x70, 0, 0, 0, 0, 0, 0});
  Bytes stereo;
  // Four units of 2 bytes make one 8-byte frame, so only the first frame of ch0 is used.
  for (std::size_t u = 0; u < 4; ++u) {
    stereo.insert(stereo.end(), ch0.begin() + 2 * u, ch0.begin() + 2 * u + 2);
    stereo.insert(stereo.end(), ch1.begin() + 2 * u, ch1.begin() + 2 * u + 2);
  }
  stereo.insert(stereo.end(), 15, 0x77);  // not a whole frame per channel
  auto s = content::decode_wadp(stereo, 2, coef);
  ASSERT_EQ(s.size(), 28u);
  EXPECT_EQ(s[0], 1);
  // The odd positions show that channel 1 is decoded with its own coefficients; with those of
  // channel 0, pair 1 is zero and the value after 112 would be 0 instead of 56.
  EXPECT_EQ(s[1], 112);
  EXPECT_EQ(s[2], 3);
  EXPECT_EQ(s[3], 56);

  // Full scale with a pair of large coefficients clamps rather than wrapping into the other sign.
  coef[0][0] = 32767;
  // 0x0C selects pair 0 and scale 12, so the first nibble gives 7 << 12 = 28672. The next sample
  // would be about 458738 + 28672, far beyond 16 bits, and has to stop at 32767.
  auto loud = content::decode_wadp(bytes({0x0C, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77}), 1, coef);
  EXPECT_EQ(loud[0], 28672);
  EXPECT_EQ(loud[1], 32767);
  EXPECT_EQ(loud[13], 32767);
}

TEST(Soundtrack, WavHeaderDescribesTheSamples) {
  const std::vector<std::int16_t> samples = {1, -2, 0x1234};
  const auto wav = content::wav_bytes(1, 22050, samples);
  // The size after "RIFF" is 42: 36 bytes of header that follow it plus 6 bytes of samples. 22050
  // is stored as 22 56, and the 44100 bytes a second as 44 AC, low byte first.
  const Bytes expected = bytes({'R', 'I', 'F', 'F', 42, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0,
                                1, 0, 1, 0, 0x22, 0x56, 0, 0, 0x44, 0xAC, 0, 0, 2, 0, 16, 0, 'd', 'a', 't', 'a', 6, 0,
                                0, 0, 1, 0, 0xFE, 0xFF, 0x34, 0x12});
  EXPECT_EQ(wav, expected);
  // No samples still produces a complete 44-byte header.
  const auto stereo = content::wav_bytes(2, 48000, {});
  ASSERT_EQ(stereo.size(), 44u);
  EXPECT_EQ(stereo[22], 2);
  // 48000 frames of 4 bytes make 192000, which fits in three bytes, so the fourth is left out.
  EXPECT_EQ(stereo[28] | stereo[29] << 8 | stereo[30] << 16, 192000);  // bytes a second
  EXPECT_EQ(stereo[32], 4);                                               // bytes a frame
}

TEST(Soundtrack, MembersDecodeWholeBlocksOnly) {
  struct Case {
    const char* what;
    Bytes member;
    std::size_t wav_size;  // 0: not a supported track
  };
  const auto whole = sound("x");
  // Leftover bytes are dropped: 45 bytes hold two mono RADP blocks of 20, and 79 hold one stereo
  // block of 40. For WADP, 17 bytes hold two frames of 8, and 31 hold one stereo pair of 16. The
  // sizes add 2 bytes for each decoded sample.
  const Case cases[] = {
      {"RADP of exactly 2048 bytes", sound("x", "RADP", 1, 22050, {}), 44},
      {"mono RADP of 2048 + 45 bytes: two blocks", sound("x", "RADP", 1, 22050, Bytes(45, 0)), 44 + 64 * 2},
      {"stereo RADP of 2048 + 79 bytes: one block", sound("x", "RADP", 2, 22050, Bytes(79, 0)), 44 + 64 * 2},
      {"WADP of exactly 2048 bytes", sound("x", "WADP", 1, 22050, {}), 44},
      {"mono WADP of 2048 + 17 bytes: two frames", sound("x", "WADP", 1, 22050, Bytes(17, 0)), 44 + 28 * 2},
      {"stereo WADP of 2048 + 31 bytes: one frame", sound("x", "WADP", 2, 22050, Bytes(31, 0)), 44 + 28 * 2},
      {"shorter than its header", Bytes(whole.begin(), whole.begin() + 2047), 0},
      {"3 channels", sound("x", "RADP", 3), 0},
      {"rate 96000", sound("x", "WADP", 1, 96000), 0},
      {"another codec", sound("x", "OGG "), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto wav = content::sound_to_wav(c.member);
    // 0 is free to mark a refusal because a successful result has at least its 44 header bytes.
    if (c.wav_size == 0) {
      EXPECT_EQ(error_of(wav), content::kNotAudioTrack);
    } else {
      ASSERT_TRUE(wav);
      EXPECT_EQ(wav->size(), c.wav_size);
    }
  }
}

// Ratio of signal energy to error energy, in decibels. Each sample of a is compared with the one
// at the same position in b, so b must be at least as long as a.
double snr_db(std::span<const std::int16_t> a, std::span<const std::int16_t> b) {
  double signal = 0, noise = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    signal += double(a[i]) * a[i];
    noise += double(a[i] - b[i]) * (a[i] - b[i]);
  }
  // The lower bound on the noise avoids a division by zero when both inputs are identical.
  return 10 * std::log10(signal / std::max(noise, 1e-9));
}

TEST(Soundtrack, EncodedMusicDecodesCloseToTheOriginal) {
  // Two seconds of a stereo chord with a decaying envelope at 22050 Hz.
  std::vector<std::int16_t> pcm;
  // The envelope restarts every half second at 9000. Two sines at most double it to 18000, so the
  // input stays within 16 bits.
  for (int i = 0; i < 44100; ++i) {
    const double t = i / 22050.0;
    const double env = std::exp(-1.5 * std::fmod(t, 0.5)) * 9000;
    pcm.push_back(static_cast<std::int16_t>(env * (std::sin(2 * std::numbers::pi * 261.6 * t) + std::sin(2 * std::numbers::pi * 329.6 * t))));
    pcm.push_back(static_cast<std::int16_t>(env * (std::sin(2 * std::numbers::pi * 392.0 * t) + 0.5 * std::sin(2 * std::numbers::pi * 523.3 * t))));
  }
  for (const char* codec : {"RADP", "WADP"}) {
    SCOPED_TRACE(codec);
    const auto file = writers::encoded_sound_file(codec, 2, 22050, "x", pcm);
    auto wav = content::sound_to_wav(file);
    ASSERT_TRUE(wav);
    std::vector<std::int16_t> decoded((wav->size() - 44) / 2);
    std::memcpy(decoded.data(), wav->data() + 44, decoded.size() * 2);
    // Whole blocks can make the result longer: 44100 frames fill 1378.125 RADP blocks of 32
    // frames, so at least 1379 blocks are needed. The comparison therefore takes only the first
    // pcm.size() samples.
    ASSERT_GE(decoded.size(), pcm.size());
    const double snr = snr_db(pcm, std::span(decoded).first(pcm.size()));
    RecordProperty(std::string(codec) + "_snr_db", std::to_string(snr));
    std::printf("%s round trip: %.1f dB\n", codec, snr);
    EXPECT_GT(snr, 25.0);
  }
}

// ---- listing ----

// Scripts hold references as the game's do: path text ended by a zero byte.
Bytes script(std::initializer_list<const char*> refs) {
  Bytes b = {'P', '3', 'D', 0xFF};
  for (const char* r : refs) {
    b.insert(b.end(), r, r + std::strlen(r));
    // The zero byte ends the reference; without it the name would run on into the next path.
    b.push_back(0);
  }
  return b;
}

TEST(Soundtrack, ListingNamesPlacesSortsAndSkipsWhatIsNotATrack) {
  Game g;
  const auto short_file = sound("art\\sounds\\music\\short.rsd");
  // The internal path, not the member name, decides category and file name, ignoring case and
  // allowing subfolders. The member's own ".rsd" ending is case-sensitive, so "upper.RSD" is left
  // out. The last two members refer to the theme but have no script value, so its place stays
  // "Menus".
  g.archive("default.rcf", {
      {"sounds\\music\\combat_b.rsd", sound("art\\sounds\\music\\pogo_combat.rsd")},
      {"sounds\\music\\theme.rsd", sound("art\\sounds\\music\\pogo_theme.rsd", "WADP", 2, 32000, Bytes(16 * 100, 0))},
      {"sounds\\music\\combat_a.rsd", sound("art\\SOUNDS\\Music\\sub\\pogo_combat.rsd")},
      {"sounds\\amb\\waves.rsd", sound("ambience\\waves.mid.rsd", "RADP", 2, 8000, Bytes(40 * 8000, 0))},
      {"sounds\\sfx\\jump.rsd", sound("art\\sounds\\sfx\\jump.rsd")},
      {"sounds\\music\\three.rsd", sound("art\\sounds\\music\\three.rsd", "RADP", 3)},
      {"sounds\\music\\fast.rsd", sound("art\\sounds\\music\\fast.rsd", "RADP", 1, 96000)},
      {"sounds\\music\\ogg.rsd", sound("art\\sounds\\music\\ogg.rsd", "OGG ")},
      {"sounds\\music\\short.rsd", Bytes(short_file.begin(), short_file.begin() + 1000)},
      {"sounds\\music\\tiny.rsd", Bytes(279, 0)},
      {"sounds\\music\\upper.RSD", sound("art\\sounds\\music\\upper.rsd")},
      {"sound\\zscripts\\music.p3d", script({"x\\music\\pogo_theme"})},
      {"sound\\zscripts\\level2.p3d", script({"\\music\\pogo_combat", "\\ambience\\waves.mid"})},
      {"sound\\zscripts\\level3.p3d", script({"\\ambience\\waves.mid"})},
      {"sound\\zscripts\\l2_e1.p3d", script({"\\ambience\\waves.mid"})},
      {"sound\\zscripts\\other.p3d", script({"\\music\\pogo_theme"})},
      {"sound\\zscripts\\level9.txt", script({"\\music\\pogo_theme"})},
  });
  const auto tracks = g.list();
  // Seconds are decoded frames over the rate. The waves have 40 * 8000 bytes in stereo blocks of
  // 40, so 8000 * 32 / 8000 = 32. The theme has 100 stereo frames of 14 samples, so 1400 / 32000.
  struct Row {
    std::uint32_t id;
    const char* category;
    const char* name;
    const char* place;
    const char* file;
    std::uint32_t first_episode;
    double seconds;
  };
  // Equal roles and episodes fall back to the file name, then to listing order; the second
  // "Combat · Level 2" is numbered.
  const Row rows[] = {
      {3, "ambience", "Waves.mid \xC2\xB7 Levels 2\xE2\x80\x93" "4", "Levels 2\xE2\x80\x93" "4", "waves.mid.rsd", 3, 32.0},
      {0, "music", "Combat \xC2\xB7 Level 2", "Level 2", "pogo_combat.rsd", 3, 64 / 22050.0},
      {2, "music", "Combat \xC2\xB7 Level 2 (2)", "Level 2", "pogo_combat.rsd", 3, 64 / 22050.0},
      {1, "music", "Theme \xC2\xB7 Menus", "Menus", "pogo_theme.rsd", 0, 1400 / 32000.0},
  };
  ASSERT_EQ(tracks.size(), std::size(rows));
  // Ambience precedes music, and within music the role counts before the episode: "Combat" at 3
  // stands ahead of "Theme" at 0.
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    SCOPED_TRACE(rows[i].name);
    EXPECT_EQ(tracks[i].id, rows[i].id);
    EXPECT_EQ(tracks[i].category, rows[i].category);
    EXPECT_EQ(tracks[i].name, rows[i].name);
    EXPECT_EQ(tracks[i].place, rows[i].place);
    EXPECT_EQ(tracks[i].file, rows[i].file);
    EXPECT_EQ(tracks[i].first_episode, rows[i].first_episode);
    EXPECT_DOUBLE_EQ(tracks[i].seconds, rows[i].seconds);
  }
  EXPECT_EQ(content::to_json(tracks[3]).dump(),
            R"({"id":1,"category":"music","name":"Theme · Menus","role":"Theme","place":"Menus","file":"pogo_theme.rsd",)"
            R"("favourite":null,"first_episode":0,"seconds":0.04375,"channels":2,"rate":32000})");

  // Members that are not usable tracks still have IDs: get_track_wav tells them apart.
  EXPECT_EQ(error_of(content::track_wav(game::GameFolder(g.folder), 5)), content::kNotAudioTrack);
  EXPECT_EQ(error_of(content::track_wav(game::GameFolder(g.folder), 8)), content::kNotAudioTrack);
  EXPECT_EQ(error_of(content::track_wav(game::GameFolder(g.folder), 9)), content::kNotAudioTrack);
  EXPECT_EQ(error_of(content::track_wav(game::GameFolder(g.folder), 11)), content::kNotAudioTrack);
  // The archive has 17 members with IDs 0 to 16, so 17 is the first that names nothing; 11 above
  // is a script and only fails as audio.
  EXPECT_EQ(error_of(content::track_wav(game::GameFolder(g.folder), 17)), content::kNoSuchTrack);
  EXPECT_TRUE(content::track_wav(game::GameFolder(g.folder), 4)) << "sound effects are not listed but still decode";
}

TEST(Soundtrack, SoundArchiveIsPreferredOverTheDefaultArchive) {
  Game g;
  g.archive("default.rcf", {{"a.rsd", sound("sounds\\music\\fallback.rsd")}});
  ASSERT_EQ(g.list().size(), 1u);
  EXPECT_EQ(g.list()[0].file, "fallback.rsd");
  // default.rcf stays in place, yet its track disappears from the list: the two archives are not
  // merged. "x.bin" takes ID 0, which leaves 1 for the sound.
  g.archive("sound.rcf", {{"x.bin", Bytes(4, 0)}, {"b.rsd", sound("sounds\\ambience\\sea.rsd")}});
  ASSERT_EQ(g.list().size(), 1u);
  EXPECT_EQ(g.list()[0].file, "sea.rsd");
  EXPECT_EQ(g.list()[0].id, 1u);

  Game empty;
  // With neither archive present, the message names the default one.
  EXPECT_EQ(error_of(content::list_soundtrack(game::GameFolder(empty.folder))),
            "Could not open " + platform::display_text(empty.folder / "files" / "default.rcf") + std::string(": ") + test::system_text(test::Fault::MissingFolder));
}

TEST(Soundtrack, AMemberLargerThanAnyTrackIsRefusedUnread) {
  Game g;
  auto image = writers::write_archive({{"a.rsd", sound("sounds\\music\\a.rsd")}});
  // The index claims more than the bound; the file holds far less, so a read would fail otherwise.
  writers::put_be32(image.bytes, image.index_offset + 8, static_cast<std::uint32_t>(content::kMaxTrackBytes + 1));
  test::spit(g.folder / "files" / "sound.rcf", std::string(image.bytes.begin(), image.bytes.end()));
  EXPECT_EQ(error_of(content::track_wav(game::GameFolder(g.folder), 0)), content::kNotAudioTrack);
}

TEST(Soundtrack, ScriptsOverSixteenMebibytesAreIgnored) {
  Game g;
  // The reference stands at the very start, before the zero filling, so it would be found if the
  // script were scanned at all. This script is one byte over the limit, while the other is exactly
  // at it.
  Bytes big = script({"\\music\\big"});
  big.resize(content::kMaxScriptBytes + 1, 0);
  Bytes fits = script({"\\music\\fits"});
  fits.resize(content::kMaxScriptBytes, 0);
  g.archive("sound.rcf", {{"big.rsd", sound("sounds\\music\\big.rsd")},
                          {"fits.rsd", sound("sounds\\music\\fits.rsd")},
                          {"sound\\zscripts\\level1.p3d", big},
                          {"sound\\zscripts\\level2.p3d", fits}});
  const auto tracks = g.list();
  ASSERT_EQ(tracks.size(), 2u);
  // Without a reference there is no place, so the name is the role alone.
  EXPECT_EQ(tracks[0].name, "Big");
  EXPECT_EQ(tracks[1].name, "Fits \xC2\xB7 Level 2");
}

// ---- export ----

class OneFolder final : public platform::DialogProvider {
 public:
  // An empty answer plays the part of a user who closes the dialog without choosing.
  explicit OneFolder(std::optional<fs::path> answer) : answer_(std::move(answer)) {}
  std::expected<std::optional<fs::path>, std::string> open_file(const std::vector<platform::FileFilter>&) override {
    return std::nullopt;
  }
  std::expected<std::optional<fs::path>, std::string> pick_folder() override { return answer_; }
  std::expected<void, std::string> message(const std::string&) override { return {}; }
  std::expected<bool, std::string> confirm(const std::string&) override { return false; }

 private:
  std::optional<fs::path> answer_;
};

// The base is built first, so home exists when chosen is formed from its root.
struct Export : Game {
  core::LauncherState state;
  fs::path chosen = home.root() / "chosen";
  std::vector<core::ordered_json> events;

  Export() {
    state.dialogs = std::make_shared<OneFolder>(chosen);
    // The callback holds a pointer to this object, so an Export must stay where it was built; a
    // copy or a move would leave the events going to the old one.
    state.emit = [this](std::string_view name, const core::ordered_json& payload) {
      EXPECT_EQ(name, "export-progress");
      events.push_back(payload);
    };
  }
  std::expected<std::optional<std::uint64_t>, std::string> run(const std::vector<std::uint32_t>& ids) {
    // Clearing first means the events seen after a run belong to that run alone.
    events.clear();
    return content::export_tracks(state, game::GameFolder(folder), ids);
  }
};

TEST(Soundtrack, ExportNamesFilesApartAndReportsEachOne) {
  Export e;
  e.archive("sound.rcf", {
      {"a.rsd", sound("sounds\\music\\theme.rsd", "RADP", 1, 22050, Bytes(20, 0))},
      {"b.rsd", sound("sounds\\music\\other\\theme.rsd", "RADP", 2, 16000, Bytes(40, 0))},
      {"c.rsd", sound("sounds\\ambience\\night: \"owls\"?.rsd")},
      {"d.rsd", sound("sounds\\ambience\\theme.rsd")},
      {"e.bin", Bytes(3, 0)},
  });
  // ID 4 is not a sound and 99 does not exist; both are skipped without an error and left out of
  // the total. The repeated 0 counts again, which makes five.
  auto r = e.run({0, 1, 2, 3, 4, 99, 0});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, 5u);
  const auto music = e.chosen / "Glass Harbor Soundtrack" / "Music";
  const auto ambience = e.chosen / "Glass Harbor Soundtrack" / "Ambience";
  // An event goes out for each track with the number finished before it, and a last one with an
  // empty file name closes the run. A name already taken in the same folder gets the track's ID as
  // a suffix, hence "theme-1" and "theme-0".
  const std::vector<core::ordered_json> expected = {
      {{"done", 0}, {"total", 5}, {"file", "theme.wav"}},
      {{"done", 1}, {"total", 5}, {"file", "theme-1.wav"}},
      {{"done", 2}, {"total", 5}, {"file", "night_ _owls__.wav"}},
      {{"done", 3}, {"total", 5}, {"file", "theme.wav"}},  // another folder: no collision
      {{"done", 4}, {"total", 5}, {"file", "theme-0.wav"}},
      {{"done", 5}, {"total", 5}, {"file", ""}},
  };
  EXPECT_EQ(e.events, expected);
  // The sizes show that no file overwrote another: 20 mono bytes give 32 samples or 64 bytes, and
  // 40 stereo bytes give 128.
  EXPECT_EQ(fs::file_size(music / "theme.wav"), 44u + 64);
  EXPECT_EQ(fs::file_size(music / "theme-1.wav"), 44u + 128);
  EXPECT_EQ(fs::file_size(music / "theme-0.wav"), 44u + 64);
  EXPECT_TRUE(fs::exists(ambience / "night_ _owls__.wav"));
  EXPECT_TRUE(fs::exists(ambience / "theme.wav"));

  auto none = e.run({});
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, 0u);
  EXPECT_EQ(e.events, (std::vector<core::ordered_json>{{{"done", 0}, {"total", 0}, {"file", ""}}}));

  e.state.dialogs = std::make_shared<OneFolder>(std::nullopt);
  auto cancelled = e.run({0});
  ASSERT_TRUE(cancelled);
  // Cancelling is a success without a number, so a caller can tell it from an export of 0 tracks.
  EXPECT_FALSE(cancelled->has_value());
  EXPECT_TRUE(e.events.empty());
}

TEST(Soundtrack, ExportNamesCannotLeaveTheirFolder) {
  // Text from the last dot on is removed, which is why "../../up" keeps only "../." and becomes
  // ".._.". A forbidden character becomes one underscore, even when it takes two bytes in UTF-8,
  // as U+0085 does.
  const std::pair<const char*, const char*> cases[] = {
      {"theme.rsd", "theme"},
      {"a:b.rsd", "a_b"},
      {"<>:\"/\\|?*.rsd", "_________"},
      {"..", "."},
      {"...rsd", ".."},
      {"../../up", ".._."},
      {"C:\\evil.x", "C__evil"},
      {"tab\there\x7f.rsd", "tab_here_"},
      {"c1\xC2\x85\xC2\x9F\xC2\xA0.rsd", "c1__\xC2\xA0"},  // U+0085 and U+009F go, U+00A0 stays
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"noext", "noext"},
  };
  const fs::path folder = "/music";
  for (const auto& [file, base] : cases) {
    SCOPED_TRACE(file);
    const auto name = content::export_base_name(file);
    EXPECT_EQ(name, base);
    // The added ending keeps a remaining ".." harmless: it becomes the plain name "...wav" rather
    // than a step to the parent folder.
    const auto path = folder / (name + ".wav");
    EXPECT_EQ(path.parent_path(), folder);
    // Normalising resolves any ".." component, so a name that climbed out would show a different
    // parent here. Nothing is written; these are path operations only.
    EXPECT_EQ(path.lexically_normal().parent_path(), folder);
  }
}

TEST(Soundtrack, ExportFailuresNameThePath) {
  Export e;
  e.archive("sound.rcf", {{"a.rsd", sound("sounds\\music\\theme.rsd")}, {"b.rsd", sound("sounds\\music\\b.rsd")}});
  // A file where the export folder should be.
  test::spit(e.chosen / "Glass Harbor Soundtrack", "x");
  // The message gives the folder that was wanted, "Music", not the file above it that is in the
  // way.
  EXPECT_EQ(error_of(e.run({0})), "Could not create " + platform::display_text(e.chosen / "Glass Harbor Soundtrack" / "Music") +
                                        ": Not a directory");
  fs::remove(e.chosen / "Glass Harbor Soundtrack");
  // A folder where a WAV file should be: the earlier file stays written.
  const auto music = e.chosen / "Glass Harbor Soundtrack" / "Music";
  fs::create_directories(music / "theme.wav" / "inside");
  // "b" is asked for first, so it is already written when "theme" fails.
  auto r = e.run({1, 0});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Could not write " + (music / "theme.wav").string() + ": ")) << r.error();
  EXPECT_TRUE(fs::exists(music / "b.wav"));
  // One event for each track, the second sent before the write that failed; the closing event with
  // the empty file name is not sent.
  EXPECT_EQ(e.events.size(), 2u);
}

}  // namespace
}  // namespace lumo
