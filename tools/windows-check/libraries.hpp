// One real call into each third-party library of the Windows build, so a check links them all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace windows_check {

struct RoundTrip {
  std::size_t packed_size = 0;
  std::string unpacked;
};

RoundTrip zstd_round_trip(std::string_view data);
RoundTrip lzma_round_trip(std::string_view data);
RoundTrip bzip2_round_trip(std::string_view data);
RoundTrip zlib_round_trip(std::string_view data);

// Writes an RGBA image as PNG in memory and decodes it again.
std::vector<std::uint8_t> png_round_trip(int width, int height, const std::vector<std::uint8_t>& rgba);

// Writes a one-file ZIP in memory with the given libzip compression method and reads the file back.
std::string zip_round_trip(std::string_view name, std::string_view text, std::int32_t method);

std::uint32_t zlib_crc32(std::string_view data);
std::uint32_t boost_crc32(std::string_view data);
std::string json_round_trip(std::string_view text);

// Runs a round trip on a std::thread: the posix thread model of the compiler.
RoundTrip zstd_round_trip_on_thread(std::string_view data);

struct SdlResult {
  int init_result = 0;
  std::string error;
  int joysticks = 0;
};
SdlResult sdl_game_controller();

}  // namespace windows_check
