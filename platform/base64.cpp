#include "platform/base64.hpp"

#ifdef _WIN32
#include <windows.h>
#include <wincrypt.h>
#else
#include <openssl/evp.h>
#endif

#include <algorithm>

namespace lumo::platform {

std::string base64(std::span<const unsigned char> bytes) {
  std::string out;
#ifdef _WIN32
  // One call per piece of whole 3-byte groups, as each takes a 32-bit length.
  constexpr std::size_t kPiece = 3 * (1u << 20);
  for (std::size_t at = 0; at < bytes.size(); at += kPiece) {
    const DWORD n = static_cast<DWORD>(std::min(kPiece, bytes.size() - at));
    const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
    DWORD length = 0;
    if (!::CryptBinaryToStringA(bytes.data() + at, n, flags, nullptr, &length)) break;
    const std::size_t start = out.size();
    out.resize(start + length);
    if (!::CryptBinaryToStringA(bytes.data() + at, n, flags, out.data() + start, &length)) break;
    out.resize(start + length);  // the count written leaves out the terminating zero
  }
  return out;
#else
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
#endif
}

}  // namespace lumo::platform
