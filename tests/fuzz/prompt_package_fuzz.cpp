// Fuzz target: the strict walk of the action-font package, its TGA checks, and the pack built from it.
#include <cstddef>
#include <cstdint>
#include <span>

#include "controls/prompt_pack.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (auto native = lumo::controls::read_native_prompts(std::span<const unsigned char>(data, size))) {
    auto pack = lumo::controls::render_prompt_pack(*native, lumo::controls::Controls{}, {});
    if (!pack || pack->size() != lumo::controls::kPromptPackBytes) __builtin_trap();
  }
  return 0;
}
