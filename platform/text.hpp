#pragma once
#include <span>
#include <string>
#include <string_view>

namespace lumo::platform {

bool is_valid_utf8(std::string_view bytes);

// Without leading and trailing ASCII white space.
std::string_view trim(std::string_view s);

// Decodes UTF-8, replacing each maximal invalid subsequence with U+FFFD.
std::string utf8_lossy(std::span<const unsigned char> bytes);
// The same, appended to `out`, so many names can share one buffer.
void append_utf8_lossy(std::string& out, std::span<const unsigned char> bytes);

}  // namespace lumo::platform
