// The Linux side of platform/aes: OpenSSL's libcrypto.
#include "platform/aes.hpp"

#include <openssl/evp.h>

namespace lumo::platform {

namespace {

struct CipherContext {
  CipherContext() : ctx(EVP_CIPHER_CTX_new()) {}
  ~CipherContext() { EVP_CIPHER_CTX_free(ctx); }
  EVP_CIPHER_CTX* ctx;
};

}  // namespace

bool aes_cbc_decrypt(const AesKey& key, const unsigned char iv[16], std::span<const unsigned char> in,
                     std::span<unsigned char> out) {
  if (in.size() % 16 != 0 || out.size() < in.size()) return false;
  // One context per thread is reused between calls without locking; the init below sets key and IV
  // afresh each time.
  thread_local CipherContext cipher;
  if (cipher.ctx == nullptr) return false;
  if (EVP_DecryptInit_ex(cipher.ctx, EVP_aes_128_cbc(), nullptr, key.data(), iv) != 1) return false;
  // With padding on, OpenSSL would hold back the last block and check it for padding bytes that
  // this data does not carry.
  EVP_CIPHER_CTX_set_padding(cipher.ctx, 0);
  int len = 0;
  if (EVP_DecryptUpdate(cipher.ctx, out.data(), &len, in.data(), static_cast<int>(in.size())) != 1) return false;
  int tail = 0;
  // With padding off this writes nothing more.
  return EVP_DecryptFinal_ex(cipher.ctx, out.data() + len, &tail) == 1;
}

}  // namespace lumo::platform
