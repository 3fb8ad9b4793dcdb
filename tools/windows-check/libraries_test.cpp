/*
 * Checks that data survives each library's round trip and that checksums and JSON match fixed
 * expected values. The compressors and the ZIP test share one repetitive text; the PNG test uses
 * hand-picked pixels.
 */
#include "libraries.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zip.h>

#include <string>

namespace windows_check {
namespace {

// Only 11 different lines, so every compressor has plenty to gain: 3545 bytes in all.
std::string redundant_text() {
  std::string text;
  for (int i = 0; i < 500; ++i) text += "line " + std::to_string(i % 11) + "\n";
  return text;
}

TEST(WindowsLibraries, CompressorsRoundTripAndShrinkRedundantData) {
  const std::string text = redundant_text();
  for (const auto& [name, trip] : {std::pair{"zstd", zstd_round_trip(text)}, std::pair{"lzma", lzma_round_trip(text)},
                                   std::pair{"bzip2", bzip2_round_trip(text)}, std::pair{"zlib", zlib_round_trip(text)},
                                   std::pair{"zstd thread", zstd_round_trip_on_thread(text)}}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(trip.unpacked, text);
    // A quarter of 3545 is 886, so a library that merely stored the text would fail.
    EXPECT_LT(trip.packed_size, text.size() / 4);
  }
}

TEST(WindowsLibraries, ZipReadsBackEveryCompressionMethod) {
  const std::string text = redundant_text();
  for (const auto method : {ZIP_CM_STORE, ZIP_CM_DEFLATE, ZIP_CM_BZIP2, ZIP_CM_XZ}) {
    SCOPED_TRACE(method);
    EXPECT_EQ(zip_round_trip("a/b.txt", text, method), text);
  }
}

TEST(WindowsLibraries, PngKeepsPixelsAndAlpha) {
  // Six pixels of four bytes. The second has colour but zero alpha, which shows that colours
  // hidden by transparency are kept.
  const std::vector<std::uint8_t> pixels{1, 2, 3, 4, 250, 251, 252, 0, 10, 20, 30, 40, 0, 0, 0, 255, 7, 7, 7, 7, 9, 9, 9, 9};
  EXPECT_THAT(png_round_trip(3, 2, pixels), ::testing::ElementsAreArray(pixels));
}

TEST(WindowsLibraries, HeaderOnlyLibrariesWork) {
  // The standard CRC-32 check value for these nine digits.
  EXPECT_EQ(boost_crc32("123456789"), 0xCBF43926u);
  EXPECT_EQ(zlib_crc32("123456789"), 0xCBF43926u);
  EXPECT_EQ(json_round_trip(R"({"b": [1, "x"], "a": true})"), R"({"a":true,"b":[1,"x"]})");
}

}  // namespace
}  // namespace windows_check
