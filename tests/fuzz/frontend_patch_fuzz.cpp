// Fuzz target: the frontend patch for an area start. The first byte picks the area (low four bits,
// modulo ten) and a direct start (top bit); the rest is the frontend script.
#include <cstddef>
#include <cstdint>
#include <span>

#include "content/episodes.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto area = lumo::content::kAreas[(data[0] & 0x0F) % lumo::content::kAreas.size()];
  const bool direct = (data[0] & 0x80) != 0;
  const std::span<const unsigned char> frontend(data + 1, size - 1);
  const auto patched = lumo::content::patch_frontend(frontend, area, direct);
  if (!patched) {
    if (patched.error() != lumo::content::kUnexpectedLayout) __builtin_trap();
    return 0;
  }
  // The frontend is patched in place inside the archive: its size can never change.
  if (patched->size() != frontend.size()) __builtin_trap();
  // Without a direct start only the four later level starts' area digits may differ.
  if (!direct) {
    std::size_t differing = 0;
    for (std::size_t i = 0; i < frontend.size(); ++i) differing += (*patched)[i] != frontend[i];
    if (differing > 4) __builtin_trap();
  }
  return 0;
}
