/*
 * Supplies an empty icon set, which leaves the native pictures in place.
 */
#include "controls/prompt_pack.hpp"

namespace lumo::controls {

std::span<const PromptIcon> builtin_prompt_icons() { return {}; }

}  // namespace lumo::controls
