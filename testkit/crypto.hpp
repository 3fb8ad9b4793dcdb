#pragma once
// The ciphers and digests the disc writers need to produce what a real disc holds (encrypted
// partitions, hash trees, WIA header digests). The launcher itself only ever decrypts.
#include <array>
#include <cstddef>

namespace lumo::author {

// AES-128-CBC without padding, in place; `size` is a multiple of 16.
void aes_cbc_encrypt(const std::array<unsigned char, 16>& key, const unsigned char iv[16], unsigned char* data,
                     std::size_t size);

// SHA-1 of `size` bytes into out[0..20).
void sha1(const unsigned char* data, std::size_t size, unsigned char* out);

}  // namespace lumo::author
