/*
 * Checks the text a progress bar produces, first as a returned string and then as the bytes it
 * writes to a stream. Times are passed in as offsets from a start point, so the rate and
 * throttling rules are tested without sleeping. Output goes to a temporary file that is read back
 * whole, and the terminal flag is a constructor argument, so both output styles run against the
 * same kind of stream.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "app/progress_bar.hpp"

namespace lumo {
namespace {

using app::ProgressBar;
using namespace std::chrono_literals;

constexpr std::uint64_t MiB = 1 << 20;

// Everything a bar printed, read back from its stream (a temporary file: not a terminal).
struct Captured {
  std::FILE* file = std::tmpfile();
  ~Captured() {
    if (file) std::fclose(file);
  }
  std::string text() {
    // The bar writes through this same FILE, so its buffered text must be flushed before the read.
    // The seek to the end afterwards makes later writes append instead of overwriting.
    std::fflush(file);
    std::string all;
    std::rewind(file);
    char block[4096];
    for (std::size_t n; (n = std::fread(block, 1, sizeof block, file)) > 0;) all.append(block, n);
    std::fseek(file, 0, SEEK_END);
    return all;
  }
};

TEST(ProgressBar, DescribesSizesRateTimeLeftAndCounts) {
  const auto t0 = ProgressBar::Clock::time_point{};
  struct Case {
    const char* name;
    const char* unit;
    std::uint64_t done, total;
    const char* detail;
    std::chrono::milliseconds at;
    const char* expected;
  };
  // 512 MiB in 2 s is 256 MiB/s, so the remaining 1536 MiB takes 6 s. In the hours row 4095 MiB
  // remain at 1 MiB/s: 4095 s is 1:08:15.
  const Case cases[] = {
      {"rate and time left once it means something", "bytes", 512 * MiB, 2048 * MiB, "data/a.bin", 2000ms,
       "25% 512.0 MiB of 2.0 GiB, 256.0 MiB/s, 0:06 left, data/a.bin"},
      {"no rate in the first half second", "bytes", 512 * MiB, 2048 * MiB, "data/a.bin", 200ms, "25% 512.0 MiB of 2.0 GiB, data/a.bin"},
      {"hours", "bytes", 1 * MiB, 4096 * MiB, "", 1000ms, "0% 1.0 MiB of 4.0 GiB, 1.0 MiB/s, 1:08:15 left"},
      {"the end, with no file", "bytes", 300, 300, "", 100ms, "100% 300 bytes of 300 bytes"},
      {"nothing to do counts as done", "bytes", 0, 0, "", 100ms, "100% 0 bytes of 0 bytes"},
      {"counts", "", 2, 6, "theme.wav", 5000ms, "33% 2 of 6, theme.wav"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProgressBar bar(stdout, false, c.unit, t0);
    EXPECT_EQ(bar.describe(c.done, c.total, c.detail, t0 + c.at), c.expected);
  }
}

TEST(ProgressBar, WithoutATerminalPrintsALineASecondAndTheLast) {
  const auto t0 = ProgressBar::Clock::now();
  Captured out;
  ProgressBar bar(out.file, false, "", t0);
  bar.update(1, 10, "a", t0);
  bar.update(2, 10, "b", t0 + 300ms);
  bar.update(3, 10, "c", t0 + 900ms);
  // A full second has passed since a was printed, so d is printed while b and c were dropped. e
  // follows only 100 ms later and waits for finish.
  bar.update(4, 10, "d", t0 + 1100ms);
  bar.update(5, 10, "e", t0 + 1200ms);
  bar.finish();
  EXPECT_EQ(out.text(), "10% 1 of 10, a\n40% 4 of 10, d\n50% 5 of 10, e\n");
}

TEST(ProgressBar, OnATerminalRedrawsOneLineAndEndsIt) {
  const auto t0 = ProgressBar::Clock::now();
  Captured out;
  ProgressBar bar(out.file, true, "", t0);
  bar.update(1, 4, "a", t0);
  bar.update(2, 4, "b", t0 + 50ms);  // too soon: drawn by finish
  bar.clear();
  std::fputs("a line of output\n", out.file);
  // 150 is clamped to 100, and the NAN below draws as 0%. The bar has 24 cells, so 25% fills 6.
  bar.update_percent(150, "Linking", t0 + 60ms);
  bar.update_percent(NAN, "", t0 + 300ms);
  bar.finish();
  EXPECT_EQ(out.text(),
            "\r[######..................] 25% 1 of 4, a\x1b[K"
            "\r\x1b[K"
            "a line of output\n"
            "\r[########################] 100%, Linking\x1b[K"
            "\r[........................] 0%\x1b[K\n");
}

}  // namespace
}  // namespace lumo
