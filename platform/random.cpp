/*
 * Turns bytes from the platform's cryptographic generator into hex text, throwing when the
 * generator fails so that the buffer's initial zeros are not passed off as random, and compares
 * secrets without stopping at the first difference.
 */
#include "platform/random.hpp"

#ifdef _WIN32
#include <windows.h>
#include <bcrypt.h>
#else
#include <openssl/crypto.h>
#include <openssl/rand.h>
#endif

#include <stdexcept>
#include <vector>

namespace lumo::platform {

namespace {

bool fill_random(std::vector<unsigned char>& buf) {
  // Asking for no bytes succeeds without the generator, so random_hex(0) is an empty string.
  if (buf.empty()) return true;
#ifdef _WIN32
  return BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, buf.data(), static_cast<ULONG>(buf.size()),
                                          BCRYPT_USE_SYSTEM_PREFERRED_RNG));
#else
  return RAND_bytes(buf.data(), static_cast<int>(buf.size())) == 1;
#endif
}

}  // namespace

std::string random_hex(std::size_t bytes) {
  std::vector<unsigned char> buf(bytes);
  if (!fill_random(buf)) throw std::runtime_error("the system random generator failed");
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes * 2);
  for (unsigned char b : buf) {
    // High half first: 0x3f becomes '3', then 'f'.
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

bool secrets_equal(const std::string& a, const std::string& b) {
#ifdef _WIN32
  // Equal sizes keep b[i] in range below; only the contents are compared in constant time.
  if (a.size() != b.size()) return false;
  // Every byte is compared whatever came before; volatile keeps the compiler from stopping early.
  volatile unsigned char differ = 0;
  for (std::size_t i = 0; i < a.size(); ++i) differ = static_cast<unsigned char>(differ | (a[i] ^ b[i]));
  return differ == 0;
#else
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
#endif
}

}  // namespace lumo::platform
