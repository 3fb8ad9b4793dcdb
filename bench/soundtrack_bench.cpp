// The soundtrack's two costs: decoding a track (RADP and WADP) against the time the audio plays,
// and listing an archive of 2,000 tracks against plain reads of the same bytes.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "content/soundtrack.hpp"
#include "formats/archive.hpp"
#include "testkit/sound.hpp"
#include "testkit/writers.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Sorts its own copy, so the caller's samples keep their order. An even count gives the upper of
// the two middle values: of four samples, the third smallest. At least one sample is required.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// CPU time of this thread: on a shared machine the wall clock also counts time spent descheduled.
double thread_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// A minute of stereo music-like signal: a chord, a moving melody and a little noise.
std::vector<std::int16_t> minute(unsigned rate) {
  std::vector<std::int16_t> pcm;
  // A fixed nonzero seed makes the signal identical in every run. Zero would stay zero under the
  // xorshift steps below.
  std::uint32_t x = 2463534242u;
  for (unsigned i = 0; i < rate * 60; ++i) {
    const double t = static_cast<double>(i) / rate;
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    // The quotient lies between 0 and 1, so the noise stays within 200 either side of zero.
    const double noise = (x / 4294967296.0 - 0.5) * 400;
    const double melody = std::sin(2 * 3.14159265 * (440 + 100 * std::sin(t)) * t);
    // Samples are interleaved, two per step. The peak is at most 6000 + 5000 + 200 = 11200, which
    // fits 16 bits, so the cast cannot overflow. The second channel has another chord note and the
    // noise subtracted, so the two differ.
    pcm.push_back(static_cast<std::int16_t>(6000 * std::sin(2 * 3.14159265 * 220 * t) + 5000 * melody + noise));
    pcm.push_back(static_cast<std::int16_t>(6000 * std::sin(2 * 3.14159265 * 330 * t) + 5000 * melody - noise));
  }
  return pcm;
}

void decoding(int runs) {
  constexpr unsigned kRate = 48000;
  const auto pcm = minute(kRate);
  const double seconds = 60.0;
  for (const char* codec : {"RADP", "WADP"}) {
    const auto file = lumo::writers::encoded_sound_file(codec, 2, kRate, "sounds\\music\\bench.rsd", pcm);
    std::vector<double> wall, cpu;
    std::size_t sink = 0;
    // One run more than asked for, because the first is dropped below and the medians then cover
    // exactly `runs` samples.
    for (int r = 0; r < runs + 1; ++r) {
      const auto t = Clock::now();
      const double c = thread_ms();
      auto wav = lumo::content::sound_to_wav(file);
      const double took_cpu = thread_ms() - c, took = ms_since(t);
      if (!wav) std::abort();
      // Adding up the output sizes and testing the sum in the printed line keeps the decoded
      // result in use.
      sink += wav->size();
      if (r == 0) continue;  // the first run warms the allocator
      wall.push_back(took);
      cpu.push_back(took_cpu);
    }
    const double m = median(cpu);
    // Speed is audio time over CPU time: 60 s is 60000 ms, so a median of 30 ms would print as
    // 2000x.
    std::printf("%s: 60 s of stereo %u Hz (%zu bytes) to WAV  median CPU %7.2f ms (wall %7.2f ms)  = %6.0fx real time on one core%s\n",
                codec, kRate, file.size(), m, median(wall), seconds * 1000 / m, sink == 0 ? "!" : "");
  }
}

// The baseline: the same index and name-table reads, 280 bytes of each sound file and each script
// whole, without any parsing.
std::size_t plain_reads(const fs::path& path, const lumo::formats::ArchiveListing& members) {
  int fd = ::open(path.c_str(), O_RDONLY);
  // The header's numbers are read as big-endian whatever the host's byte order.
  auto be32 = [](const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
  };
  unsigned char header[60];
  if (::pread(fd, header, 60, 0) != 60) std::abort();
  // The header gives the index's offset at byte 36 and its size at 40, and the name table's at 44
  // and 48. Both buffers get their full size here because the reads below use it as their length.
  std::vector<unsigned char> index(be32(header + 40)), names(be32(header + 48)), buffer;
  if (::pread(fd, index.data(), index.size(), be32(header + 36)) != static_cast<ssize_t>(index.size())) std::abort();
  if (::pread(fd, names.data(), names.size(), be32(header + 44)) != static_cast<ssize_t>(names.size())) std::abort();
  std::size_t total = index.size() + names.size();
  for (const auto& m : members) {
    // The buffer is reused between members, so the loop does not allocate for each one. A short
    // read aborts, since a baseline that read fewer bytes would flatter or distort the ratio.
    buffer.resize(m.name.ends_with(".rsd") ? 280 : m.size);
    if (::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(m.offset)) != static_cast<ssize_t>(buffer.size())) {
      std::abort();
    }
    total += buffer.size();
  }
  ::close(fd);
  return total;
}

void listing(int runs) {
  constexpr std::size_t kTracks = 2000, kScripts = 40;
  std::vector<lumo::writers::ArchiveEntry> entries;
  std::vector<std::int16_t> silence(32 * 60);
  for (std::size_t i = 0; i < kTracks; ++i) {
    const std::string category = i % 4 == 0 ? "ambience" : "music";
    // Track 0 becomes "pogo_track0_loop" under ambience, track 1 "pogo_track1" under music. The
    // scripts below rebuild these names by the same two remainders, so both places must change
    // together.
    const std::string stem = "pogo_track" + std::to_string(i) + (i % 3 == 0 ? "_loop" : "");
    const std::string name = "sounds\\" + category + "\\" + stem + ".rsd";
    // Odd tracks are WADP and even ones RADP, so the listing meets both codecs. The last field
    // runs from 0 to 1999 here and on to 2039 for the scripts, so no two entries share a value.
    entries.push_back({name, lumo::writers::encoded_sound_file(i % 2 ? "WADP" : "RADP", 1, 22050, "art\\" + name, silence),
                       static_cast<std::uint32_t>(i)});
  }
  for (std::size_t s = 0; s < kScripts; ++s) {
    std::vector<unsigned char> script = {'P', '3', 'D', 0xFF};
    // The step is 20, half the script count, so most tracks are named by two scripts. Script 3
    // names tracks 3, 23, 43 and so on; script 23 starts at 23 and repeats the rest.
    for (std::size_t i = s; i < kTracks; i += kScripts / 2) {
      const std::string ref = std::string(i % 4 == 0 ? "sounds\\ambience\\" : "sounds\\music\\") + "pogo_track" +
                              std::to_string(i) + (i % 3 == 0 ? "_loop" : "");
      script.insert(script.end(), ref.begin(), ref.end());
      // A zero byte ends each reference; without it neighbouring names would run together.
      script.push_back(0);
    }
    entries.push_back({"sound\\zscripts\\level" + std::to_string(s) + ".p3d", script, static_cast<std::uint32_t>(kTracks + s)});
  }
  const auto image = lumo::writers::write_archive(entries);
  // mkdtemp replaces the X's in place, so it needs a writable string.
  std::string tmpl = (fs::temp_directory_path() / "lumo-soundtrack-bench-XXXXXX").string();
  const fs::path game = mkdtemp(tmpl.data());
  const auto archive = game / "files" / "sound.rcf";
  fs::create_directories(archive.parent_path());
  // The temporary stream closes at the end of this statement, so the whole archive is written out
  // before the index is read.
  std::ofstream(archive, std::ios::binary)
      .write(reinterpret_cast<const char*>(image.bytes.data()), static_cast<std::streamsize>(image.bytes.size()));
  // Read once outside the timed part, so that the baseline does not pay for parsing the index.
  const auto members = *lumo::formats::read_archive_index(archive);

  std::vector<double> plain, listed;
  std::size_t sink = 0;
  // Both sides run in turn within each round, so a change in machine load falls on both. The first
  // three rounds are discarded.
  for (int r = 0; r < runs + 3; ++r) {
    auto t = Clock::now();
    sink += plain_reads(archive, members);
    const double p = ms_since(t);
    t = Clock::now();
    auto tracks = lumo::content::list_soundtrack(lumo::game::GameFolder(game));
    const double l = ms_since(t);
    // A listing that dropped tracks would look faster than it is, so a wrong count ends the
    // benchmark.
    if (!tracks || tracks->size() != kTracks) std::abort();
    sink += tracks->size();
    if (r < 3) continue;  // warm-up
    plain.push_back(p);
    listed.push_back(l);
  }
  fs::remove_all(game);
  std::printf("tracks: %zu, scripts: %zu, archive: %zu bytes, runs: %d%s\n", kTracks, kScripts, image.bytes.size(), runs,
              sink == 0 ? "!" : "");
  std::printf("plain reads of the same bytes  median %8.2f ms\n", median(plain));
  std::printf("list_soundtrack                median %8.2f ms\n", median(listed));
  std::printf("ratio listing/plain            %8.2f\n", median(listed) / median(plain));
}

}  // namespace

int main(int argc, char** argv) {
  // Must come out as 1 or more, because the medians need a recorded run.
  const int runs = argc > 1 ? std::atoi(argv[1]) : 15;
  decoding(runs);
  listing(runs);
}
