// The demo disc's sound archive: short synthesized music and ambience in both of the game's codecs,
// with the sound scripts that place them in the menus and levels.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "testkit/demo.hpp"
#include "testkit/sound.hpp"
#include "testkit/writers.hpp"

namespace lumo::author {

namespace {

using writers::Buffer;

constexpr double kPi = std::numbers::pi;

// A stereo mix in floating point; turned into 16-bit samples at the end.
struct Mix {
  unsigned rate;
  std::vector<double> left, right;
  Mix(unsigned r, double seconds)
      : rate(r), left(static_cast<std::size_t>(r * seconds)), right(static_cast<std::size_t>(r * seconds)) {}

  // Adds `voice(t)` from `start` for `length` seconds; pan -1 is left, 1 right.
  void add(double start, double length, double pan, const std::function<double(double)>& voice) {
    const auto from = static_cast<std::size_t>(start * rate);
    const auto to = std::min(left.size(), static_cast<std::size_t>((start + length) * rate));
    const double gl = std::sqrt((1 - pan) / 2), gr = std::sqrt((1 + pan) / 2);
    for (std::size_t i = from; i < to; ++i) {
      const double v = voice(static_cast<double>(i - from) / rate);
      left[i] += v * gl;
      right[i] += v * gr;
    }
  }

  // Interleaved 16-bit samples, peak-normalised to `peak` of full scale, with short fades at both
  // ends so a loop starts and stops without a click.
  std::vector<std::int16_t> samples(unsigned channels, double peak = 0.7) const {
    double top = 1e-9;
    for (std::size_t i = 0; i < left.size(); ++i) {
      top = std::max(top, channels == 1 ? std::abs(left[i] + right[i]) / 2 : std::max(std::abs(left[i]), std::abs(right[i])));
    }
    const double fade = 0.02 * rate;
    std::vector<std::int16_t> out;
    out.reserve(left.size() * channels);
    for (std::size_t i = 0; i < left.size(); ++i) {
      const double edge = std::min({1.0, i / fade, (left.size() - i) / fade});
      const double g = peak * 32767 / top * edge;
      if (channels == 1) {
        out.push_back(static_cast<std::int16_t>(std::lround((left[i] + right[i]) / 2 * g)));
      } else {
        out.push_back(static_cast<std::int16_t>(std::lround(left[i] * g)));
        out.push_back(static_cast<std::int16_t>(std::lround(right[i] * g)));
      }
    }
    return out;
  }
};

double midi_hz(int note) { return 440.0 * std::pow(2.0, (note - 69) / 12.0); }

// A soft keyboard tone: a few harmonics under a quick attack and an exponential decay.
std::function<double(double)> keys(int note, double decay = 3.0) {
  const double f = midi_hz(note);
  return [f, decay](double t) {
    const double env = std::min(1.0, t / 0.01) * std::exp(-decay * t);
    return env * (std::sin(2 * kPi * f * t) + 0.4 * std::sin(4 * kPi * f * t) + 0.15 * std::sin(6 * kPi * f * t));
  };
}

// A bell: inharmonic partials that die away at different speeds.
std::function<double(double)> bell(int note) {
  const double f = midi_hz(note);
  return [f](double t) {
    const double a = std::min(1.0, t / 0.003);
    return a * (std::exp(-2.5 * t) * std::sin(2 * kPi * f * t) + 0.5 * std::exp(-4 * t) * std::sin(2 * kPi * 2.76 * f * t) +
                0.25 * std::exp(-7 * t) * std::sin(2 * kPi * 5.4 * f * t));
  };
}

// A plucked string: odd and even harmonics falling off, short.
std::function<double(double)> pluck(int note) {
  const double f = midi_hz(note);
  return [f](double t) {
    double v = 0;
    for (int h = 1; h <= 6; ++h) v += std::exp(-(3.0 + 2.0 * h) * t) * std::sin(2 * kPi * h * f * t) / h;
    return std::min(1.0, t / 0.002) * v;
  };
}

// A drum thump: a sine falling in pitch.
double kick(double t) { return std::exp(-18 * t) * std::sin(2 * kPi * (55 * t + 60 * (1 - std::exp(-30 * t)) / 30)); }

// Deterministic white noise.
struct Noise {
  std::uint32_t x = 2463534242u;
  double next() {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x / 2147483648.0 - 1.0;
  }
};

// Menu theme: C, A minor, F, G in arpeggios over a bass, 120 beats a minute.
std::vector<std::int16_t> theme(unsigned rate) {
  Mix m(rate, 4.0);
  const int chords[4][3] = {{60, 64, 67}, {57, 60, 64}, {53, 57, 60}, {55, 59, 62}};
  for (int bar = 0; bar < 4; ++bar) {
    const auto& c = chords[bar];
    m.add(bar * 1.0, 1.0, 0.3, keys(c[0] - 24, 1.5));
    const int pattern[8] = {0, 1, 2, 1, 0, 1, 2, 1};
    for (int e = 0; e < 8; ++e) m.add(bar * 1.0 + e * 0.125, 0.5, -0.4, keys(c[pattern[e]] + (e >= 4 ? 12 : 0), 5.0));
  }
  m.add(0, 2.0, 0.1, keys(76, 1.2));
  m.add(2.0, 2.0, 0.1, keys(74, 1.2));
  return m.samples(2);
}

// Combat loop: A minor stabs and a drum at 150 beats a minute.
std::vector<std::int16_t> combat(unsigned rate) {
  Mix m(rate, 3.0);
  const double beat = 0.4;
  for (int b = 0; b < 8; ++b) {
    m.add(b * beat, beat, 0, kick);
    const int root = (b / 4) % 2 == 0 ? 57 : 53;
    for (int n : {0, 3, 7}) m.add(b * beat + beat / 2, beat / 2, 0, keys(root + n, 9.0));
    m.add(b * beat, beat, 0, keys(root - 12, 4.0));
  }
  return m.samples(1);
}

// Idea 12: a pentatonic bell melody.
std::vector<std::int16_t> idea12(unsigned rate) {
  Mix m(rate, 3.0);
  const int melody[] = {72, 74, 76, 79, 81, 79, 76, 74};
  for (int i = 0; i < 8; ++i) m.add(i * 0.33, 1.5, 0, bell(melody[i]));
  return m.samples(1);
}

// Barbecue: a bouncy plucked tune in G.
std::vector<std::int16_t> bbq(unsigned rate) {
  Mix m(rate, 2.5);
  const int tune[] = {67, 71, 74, 71, 72, 76, 74, 71, 67, 69, 71, 67};
  for (int i = 0; i < 12; ++i) m.add(i * 0.2, 0.6, 0, pluck(tune[i]));
  for (int i = 0; i < 6; ++i) m.add(i * 0.4, 0.4, 0, pluck(i % 2 == 0 ? 43 : 50));
  return m.samples(1);
}

// A placeholder the composer left in: a plain rising scale.
std::vector<std::int16_t> tempmusic(unsigned rate) {
  Mix m(rate, 2.0);
  const int scale[] = {60, 62, 64, 65, 67, 69, 71, 72};
  for (int i = 0; i < 8; ++i) m.add(i * 0.25, 0.4, 0, keys(scale[i], 6.0));
  return m.samples(1);
}

// Boss: a low drone under a slow, wide minor pulse.
std::vector<std::int16_t> boss(unsigned rate) {
  Mix m(rate, 2.0);
  m.add(0, 2.0, 0, [](double t) { return 0.6 * std::sin(2 * kPi * 55 * t) * (0.8 + 0.2 * std::sin(2 * kPi * 2 * t)); });
  const int notes[] = {57, 60, 63, 60};
  for (int i = 0; i < 4; ++i) m.add(i * 0.5, 0.5, i % 2 == 0 ? -0.7 : 0.7, keys(notes[i], 3.0));
  return m.samples(2);
}

// Harbour waves: low-passed noise swelling every few seconds, each side on its own phase.
std::vector<std::int16_t> waves(unsigned rate) {
  Mix m(rate, 3.0);
  Noise nl, nr;
  nr.x = 88172645u;
  double yl = 0, yr = 0;
  const double a = 1 - std::exp(-2 * kPi * 500.0 / rate);
  for (std::size_t i = 0; i < m.left.size(); ++i) {
    const double t = static_cast<double>(i) / rate;
    yl += a * (nl.next() - yl);
    yr += a * (nr.next() - yr);
    m.left[i] = yl * (0.3 + 0.7 * std::pow(std::sin(kPi * t / 3.0), 2));
    m.right[i] = yr * (0.3 + 0.7 * std::pow(std::sin(kPi * (t + 1.0) / 3.0), 2));
  }
  return m.samples(2, 0.5);
}

// Night wind with crickets.
std::vector<std::int16_t> wind(unsigned rate) {
  Mix m(rate, 3.0);
  Noise n;
  double low = 0, band = 0;
  for (std::size_t i = 0; i < m.left.size(); ++i) {
    const double t = static_cast<double>(i) / rate;
    const double x = n.next();
    low += 0.05 * (x - low);
    band += 0.2 * (low - band);
    m.left[i] = m.right[i] = (low - band) * 3 * (0.5 + 0.5 * std::sin(2 * kPi * 0.4 * t));
  }
  for (int c = 0; c < 6; ++c) {
    m.add(0.3 + c * 0.45, 0.12, 0, [](double t) { return 0.15 * std::sin(2 * kPi * 3000 * t) * std::sin(kPi * t / 0.12); });
  }
  return m.samples(1, 0.5);
}

struct DemoTrack {
  const char* category;
  const char* stem;
  const char* codec;
  unsigned channels;
  unsigned rate;
  std::vector<std::int16_t> (*make)(unsigned);
};

// Stems that show each naming rule: a "pogo" prefix, an idea number alone and before a word,
// "pogo08" and BBQ, and tempmusic.
const DemoTrack kTracks[] = {
    {"music", "pogo_theme", "RADP", 2, 22050, theme},        {"music", "pogo_combat01_loop", "WADP", 1, 16000, combat},
    {"music", "idea12", "RADP", 1, 16000, idea12},           {"music", "pogo08_bbq", "WADP", 1, 24000, bbq},
    {"music", "tempmusic", "RADP", 1, 11025, tempmusic},     {"music", "idea7_boss", "WADP", 2, 32000, boss},
    {"ambience", "harbor_waves", "WADP", 2, 22050, waves},   {"ambience", "wind_night", "RADP", 1, 8000, wind},
};

// A sound script: a few bytes of chunk header, then the references the game resolves, each ended
// by a zero byte as the game's strings are.
Buffer script(const std::vector<std::string>& references) {
  Buffer b = {'P', '3', 'D', 0xFF, 12, 0, 0, 0, 0, 0, 0, 0};
  for (const auto& r : references) {
    const std::string text = "sounds\\" + r;
    b.insert(b.end(), text.begin(), text.end());
    b.push_back(0);
  }
  return b;
}

}  // namespace

Buffer demo_sound_archive() {
  // Encoding takes a moment and the disc is built often; the archive never changes.
  static const Buffer archive = [] {
    std::vector<writers::ArchiveEntry> entries;
    std::uint32_t key = 0x50000000;
    for (const auto& t : kTracks) {
      const std::string member = std::string("sounds\\") + t.category + "\\" + t.stem + ".rsd";
      const auto samples = t.make(t.rate);
      entries.push_back({member, writers::encoded_sound_file(t.codec, t.channels, t.rate, "art\\" + member, samples), key++});
    }
    // Values: music 0 (menus), levelN N + 1, l<A>_e<B> 4A + B - 4.
    const std::pair<const char*, std::vector<std::string>> scripts[] = {
        {"music", {"music\\pogo_theme"}},
        {"level1", {"ambience\\harbor_waves", "MUSIC\\pogo_combat01_loop"}},
        {"level2", {"ambience\\wind_night"}},
        {"level3", {"music\\pogo08_bbq"}},
        {"level4", {"music\\pogo08_bbq", "ambience\\harbor_waves"}},
        {"level5", {"music\\idea12"}},
        {"l1_e2", {"ambience\\wind_night"}},
        {"l2_e1", {"music\\idea7_boss"}},
        {"l2_e3", {"music\\idea7_boss"}},
    };
    for (const auto& [name, refs] : scripts) {
      entries.push_back({std::string("sound\\zscripts\\") + name + ".p3d", script(refs), key++});
    }
    return writers::write_archive(entries).bytes;
  }();
  return archive;
}

}  // namespace lumo::author
