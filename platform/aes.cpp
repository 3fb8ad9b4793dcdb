// What both systems share of platform/aes; aes_posix.cpp and aes_win.cpp hold the ciphers.
#include "platform/aes.hpp"

namespace lumo::platform {

bool aes_cbc_decrypt(const AesKey& key, const unsigned char iv[16], std::span<unsigned char> data) {
  return aes_cbc_decrypt(key, iv, std::span<const unsigned char>(data), data);
}

}  // namespace lumo::platform
