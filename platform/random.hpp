#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace lumo::platform {

// Fills `buf` from the system's cryptographic generator; false when the system refuses.
bool fill_random(std::vector<unsigned char>& buf);

// `bytes` bytes from the system's cryptographic generator, as lower-case hex.
std::string random_hex(std::size_t bytes);

// Compares two secrets in time independent of where they differ.
bool secrets_equal(const std::string& a, const std::string& b);

}  // namespace lumo::platform
