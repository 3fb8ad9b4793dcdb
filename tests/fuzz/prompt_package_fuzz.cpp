// Fuzz target: the strict walk of the action-font package, its TGA checks, and the pack built from it.
#include <cstddef>
#include <cstdint>
#include <span>

#include "launch/prompt_pack.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (auto native = lumo::launch::read_native_prompts(std::span<const unsigned char>(data, size))) {
    auto pack = lumo::launch::render_prompt_pack(*native, lumo::controls::Controls{}, {});
    if (!pack || pack->size() != lumo::launch::kPromptPackBytes) __builtin_trap();
  }
  return 0;
}
