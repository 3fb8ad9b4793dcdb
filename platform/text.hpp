#pragma once
#include <span>
#include <string>
#include <string_view>

namespace lumo::platform {

bool is_valid_utf8(std::string_view bytes);

// Decodes UTF-8, replacing each maximal invalid subsequence with U+FFFD.
std::string utf8_lossy(std::span<const unsigned char> bytes);

}  // namespace lumo::platform
