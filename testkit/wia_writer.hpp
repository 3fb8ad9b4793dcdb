#pragma once
#include <array>
#include <vector>

namespace lumo::author {

// An uncompressed WIA image of a Wii disc built by build_disc: raw data up to the partition data,
// then the partition's data decrypted with `title_key` (when `encrypted`) and stored without hashes.
std::vector<unsigned char> build_wia(const std::vector<unsigned char>& disc, const std::array<unsigned char, 16>& title_key,
                                     bool encrypted);

}  // namespace lumo::author
