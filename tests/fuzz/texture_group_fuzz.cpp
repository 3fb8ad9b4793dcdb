// Fuzz target: texture-group reading, tile layout and composition from arbitrary package bytes.
#include <cstddef>
#include <cstdint>
#include <span>

#include "formats/chunk_package.hpp"
#include "formats/compose.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const unsigned char> bytes(data, size);
  for (const char* name : {"Pogo_Title_ENG.tga", "Pogo_Subtitle_ENG.tga"}) {
    if (auto layout = lumo::formats::read_texture_group(bytes, name)) {
      // Keep compositions small enough for the fuzzer's pace; the size limit itself is tested elsewhere.
      if (layout->width * layout->height <= (1u << 20)) (void)lumo::formats::compose_tiles(*layout);
    }
  }
  return 0;
}
