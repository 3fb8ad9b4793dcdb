#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "controls/model.hpp"

namespace lumo::controls {

// First line of every input-map file; the game skips lines that start with '#'.
inline constexpr std::string_view kInputMapHeader =
    "# Written by Pogo Launcher from the Controls page. Edit the launcher settings instead.";

// The canonical tokens an input answers to: its explicit binding (none for an explicit empty one),
// else the built-in default; tokens that do not parse are skipped.
std::vector<std::string> effective_binding(const Controls& c, std::string_view wii_input);

// The input-map text of one layout, after repairing it: only explicit bindings are listed, since
// the game holds the same defaults.
std::string render_input_map(const Controls& c);

}  // namespace lumo::controls
