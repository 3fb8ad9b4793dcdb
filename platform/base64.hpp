#pragma once
#include <span>
#include <string>

namespace lumo::platform {

// Standard Base64 with "=" padding the last group.
std::string base64(std::span<const unsigned char> bytes);

}  // namespace lumo::platform
