#include "platform/base64.hpp"

#include <openssl/evp.h>

#include <algorithm>

namespace lumo::platform {

std::string base64(std::span<const unsigned char> bytes) {
  std::string out;
  // EVP_EncodeBlock takes an int length; encode in whole 3-byte groups that fit one.
  constexpr std::size_t kPiece = 3 * (1u << 20);
  for (std::size_t at = 0; at < bytes.size(); at += kPiece) {
    const std::size_t n = std::min(kPiece, bytes.size() - at);
    const std::size_t start = out.size();
    out.resize(start + 4 * ((n + 2) / 3) + 1);
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + start), bytes.data() + at,
                                        static_cast<int>(n));
    out.resize(start + static_cast<std::size_t>(written));
  }
  return out;
}

}  // namespace lumo::platform
