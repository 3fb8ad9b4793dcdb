// The Windows side of platform/random: the system's preferred generator.
#include <windows.h>
#include <bcrypt.h>

#include "platform/random.hpp"

namespace lumo::platform {

bool fill_random(std::vector<unsigned char>& buf) {
  return buf.empty() || BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, buf.data(), static_cast<ULONG>(buf.size()),
                                                         BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

bool secrets_equal(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  // Every byte is compared whatever came before; volatile keeps the compiler from stopping early.
  volatile unsigned char differ = 0;
  for (std::size_t i = 0; i < a.size(); ++i) differ = static_cast<unsigned char>(differ | (a[i] ^ b[i]));
  return differ == 0;
}

}  // namespace lumo::platform
