#pragma once
// AES-128-CBC as Wii discs and NFS images use it: no padding, one call per run of blocks. OpenSSL's
// libcrypto on Linux, CNG on Windows.
#include <array>
#include <span>

namespace lumo::platform {

using AesKey = std::array<unsigned char, 16>;

// In place, or from `in` to `out`; false when the sizes are not whole blocks or the cipher fails.
bool aes_cbc_decrypt(const AesKey& key, const unsigned char iv[16], std::span<unsigned char> data);
bool aes_cbc_decrypt(const AesKey& key, const unsigned char iv[16], std::span<const unsigned char> in,
                     std::span<unsigned char> out);

}  // namespace lumo::platform
