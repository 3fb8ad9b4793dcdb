#pragma once
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "formats/chunk_package.hpp"

namespace lumo::formats {

// Any PNG, converted to 8-bit RGBA.
std::expected<Picture, std::string> decode_png(std::span<const unsigned char> png);
std::expected<std::vector<unsigned char>, std::string> encode_png(const Picture& picture);

}  // namespace lumo::formats
