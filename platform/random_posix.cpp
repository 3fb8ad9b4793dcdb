// The Linux side of platform/random: OpenSSL's generator and constant-time compare.
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "platform/random.hpp"

namespace lumo::platform {

bool fill_random(std::vector<unsigned char>& buf) {
  return buf.empty() || RAND_bytes(buf.data(), static_cast<int>(buf.size())) == 1;
}

bool secrets_equal(const std::string& a, const std::string& b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace lumo::platform
