// Calls each library once and prints what it got; exits non-zero when a round trip goes wrong.
// SDL may find no devices (or no driver) under wine: its result is printed, not required.
#include "libraries.hpp"

#include <zip.h>

#include <cstdio>
#include <exception>
#include <string>

namespace {

// Counts mismatches without stopping, so the remaining libraries still get their turn; main turns
// it into the exit code.
int failures = 0;

// A mismatch is counted and printed, whereas a library error never gets here: it is thrown while
// the argument is being computed.
void report(const char* name, const windows_check::RoundTrip& trip, const std::string& input) {
  const bool ok = trip.unpacked == input;
  if (!ok) ++failures;
  std::printf("%-6s %zu -> %zu bytes, round trip %s\n", name, input.size(), trip.packed_size, ok ? "ok" : "WRONG");
}

}  // namespace

int main() {
  // 2000 lines that repeat after 37, so the printed packed sizes should be far below the input
  // size.
  std::string input;
  for (int i = 0; i < 2000; ++i) input += "Lumo " + std::to_string(i % 37) + "\n";
  try {
    report("zstd", windows_check::zstd_round_trip(input), input);
    report("lzma", windows_check::lzma_round_trip(input), input);
    report("bzip2", windows_check::bzip2_round_trip(input), input);
    report("zlib", windows_check::zlib_round_trip(input), input);
    report("thread", windows_check::zstd_round_trip_on_thread(input), input);

    // Four pixels, two of them partly transparent (alpha 128 and 6), so a lost alpha channel would
    // show.
    const std::vector<std::uint8_t> pixels{255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 9, 8, 7, 6};
    const bool png_ok = windows_check::png_round_trip(2, 2, pixels) == pixels;
    if (!png_ok) ++failures;
    std::printf("png    2x2 RGBA round trip %s\n", png_ok ? "ok" : "WRONG");

    for (const auto method : {ZIP_CM_DEFLATE, ZIP_CM_BZIP2, ZIP_CM_XZ}) {
      const bool zip_ok = windows_check::zip_round_trip("dir/file.txt", input, method) == input;
      if (!zip_ok) ++failures;
      std::printf("zip    method %d round trip %s\n", method, zip_ok ? "ok" : "WRONG");
    }

    // The two libraries are compared with each other, not with a known value.
    const bool crc_ok = windows_check::boost_crc32(input) == windows_check::zlib_crc32(input);
    if (!crc_ok) ++failures;
    std::printf("boost  crc32 %08x, zlib %s\n", windows_check::boost_crc32(input), crc_ok ? "agrees" : "DIFFERS");
    // Printed for reading only: a changed result is not counted, but a parse error would end the
    // run through the catch below.
    std::printf("json   %s\n", windows_check::json_round_trip(R"({"b": [1, 2.5, "x"], "a": null})").c_str());

    const auto sdl = windows_check::sdl_game_controller();
    std::printf("sdl    SDL_Init(SDL_INIT_GAMECONTROLLER) = %d (%s), %d joysticks\n", sdl.init_result,
                sdl.error.empty() ? "no error" : sdl.error.c_str(), sdl.joysticks);
  } catch (const std::exception& error) {
    // The first exception ends the run, so libraries after it are not tried and the summary line
    // is not printed.
    std::printf("failed: %s\n", error.what());
    return 1;
  }
  std::printf("%s\n", failures == 0 ? "all libraries work" : "some libraries FAILED");
  return failures == 0 ? 0 : 1;
}
