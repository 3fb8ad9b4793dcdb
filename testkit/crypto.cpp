/*
 * Encrypts AES-128-CBC data in place and computes SHA-1 digests, through CNG on Windows and
 * OpenSSL elsewhere. The preprocessor picks one of two sets of definitions with the same
 * signatures, so callers need no platform code. On Windows each function opens its algorithm
 * provider on first use and keeps it in a static, while an AES key handle lives for one call.
 */
#include "testkit/crypto.hpp"

#include <stdexcept>

#ifdef _WIN32
#include "platform/cng.hpp"
#else
#include <openssl/evp.h>
#include <openssl/sha.h>
#endif

namespace lumo::author {

#ifdef _WIN32

namespace {

void check(NTSTATUS status, const char* what) {
  if (!BCRYPT_SUCCESS(status)) throw std::runtime_error(what);
}

BCRYPT_ALG_HANDLE provider(const wchar_t* algorithm, const wchar_t* chaining) {
  const BCRYPT_ALG_HANDLE h = platform::open_cng_provider(algorithm, chaining);
  if (h == nullptr) throw std::runtime_error("CNG provider unavailable");
  return h;
}

}  // namespace

void aes_cbc_encrypt(const std::array<unsigned char, 16>& key, const unsigned char iv[16], unsigned char* data,
                     std::size_t size) {
  static const BCRYPT_ALG_HANDLE aes = provider(BCRYPT_AES_ALGORITHM, BCRYPT_CHAIN_MODE_CBC);
  BCRYPT_KEY_HANDLE k = nullptr;
  check(BCryptGenerateSymmetricKey(aes, &k, nullptr, 0, const_cast<PUCHAR>(key.data()), 16, 0),
        "BCryptGenerateSymmetricKey");
  // BCryptEncrypt overwrites its IV buffer with the last ciphertext block, so it gets a copy and
  // the caller's `iv` stays unchanged.
  unsigned char chain[16];
  std::copy(iv, iv + 16, chain);
  ULONG written = 0;
  const NTSTATUS status = BCryptEncrypt(k, data, static_cast<ULONG>(size), nullptr, chain, 16, data,
                                        static_cast<ULONG>(size), &written, 0);
  // Released before the status check, because check() throws and would leak the key handle.
  BCryptDestroyKey(k);
  check(status, "BCryptEncrypt");
}

void sha1(const unsigned char* data, std::size_t size, unsigned char* out) {
  static const BCRYPT_ALG_HANDLE sha = provider(BCRYPT_SHA1_ALGORITHM, nullptr);
  check(BCryptHash(sha, nullptr, 0, const_cast<PUCHAR>(data), static_cast<ULONG>(size), out, 20), "BCryptHash");
}

#else

void aes_cbc_encrypt(const std::array<unsigned char, 16>& key, const unsigned char iv[16], unsigned char* data,
                     std::size_t size) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key.data(), iv);
  // With padding on, 32 input bytes would give 48, overrunning the in-place buffer.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  int len = 0;
  EVP_EncryptUpdate(ctx, data, &len, data, static_cast<int>(size));
  EVP_EncryptFinal_ex(ctx, data + len, &len);
  EVP_CIPHER_CTX_free(ctx);
}

void sha1(const unsigned char* data, std::size_t size, unsigned char* out) { SHA1(data, size, out); }

#endif

}  // namespace lumo::author
