#include "disc/crypto.hpp"

#ifdef _WIN32
#include "platform/cng.hpp"
#else
#include <openssl/evp.h>
#endif

#include <algorithm>

namespace lumo::disc {

#ifdef _WIN32

namespace {

BCRYPT_ALG_HANDLE aes_cbc_provider() {
  static const BCRYPT_ALG_HANDLE provider = platform::open_cng_provider(BCRYPT_AES_ALGORITHM, BCRYPT_CHAIN_MODE_CBC);
  return provider;
}

// A key handle for one call. Handles are not kept between calls: a reused handle carries its CBC
// chain into the next call under Wine whenever the new IV equals the first one it was given.
class CallKey {
 public:
  explicit CallKey(const AesKey& key) {
    const BCRYPT_ALG_HANDLE provider = aes_cbc_provider();
    if (provider == nullptr ||
        !BCRYPT_SUCCESS(::BCryptGenerateSymmetricKey(provider, &handle_, nullptr, 0, const_cast<PUCHAR>(key.data()),
                                                     static_cast<ULONG>(key.size()), 0))) {
      handle_ = nullptr;
    }
  }
  ~CallKey() {
    if (handle_ != nullptr) ::BCryptDestroyKey(handle_);
  }
  CallKey(const CallKey&) = delete;
  CallKey& operator=(const CallKey&) = delete;
  BCRYPT_KEY_HANDLE get() const { return handle_; }

 private:
  BCRYPT_KEY_HANDLE handle_ = nullptr;
};

}  // namespace

bool aes_cbc_decrypt(const AesKey& key, const unsigned char iv[16], std::span<const unsigned char> in,
                     std::span<unsigned char> out) {
  if (in.size() % 16 != 0 || out.size() < in.size()) return false;
  const CallKey call_key(key);
  const BCRYPT_KEY_HANDLE handle = call_key.get();
  if (handle == nullptr) return false;
  // CNG leaves the last cipher block in the IV it is given, so pieces chain through one copy.
  unsigned char chain[16];
  std::copy_n(iv, 16, chain);
  constexpr std::size_t kMaxPiece = std::size_t{1} << 30;
  for (std::size_t done = 0; done < in.size();) {
    const auto n = static_cast<ULONG>(std::min(in.size() - done, kMaxPiece));
    ULONG written = 0;
    if (!BCRYPT_SUCCESS(::BCryptDecrypt(handle, const_cast<PUCHAR>(in.data() + done), n, nullptr, chain, sizeof chain,
                                        out.data() + done, n, &written, 0)) ||
        written != n) {
      return false;
    }
    done += n;
  }
  return true;
}

#else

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
  thread_local CipherContext cipher;
  if (cipher.ctx == nullptr) return false;
  if (EVP_DecryptInit_ex(cipher.ctx, EVP_aes_128_cbc(), nullptr, key.data(), iv) != 1) return false;
  EVP_CIPHER_CTX_set_padding(cipher.ctx, 0);
  int len = 0;
  if (EVP_DecryptUpdate(cipher.ctx, out.data(), &len, in.data(), static_cast<int>(in.size())) != 1) return false;
  int tail = 0;
  return EVP_DecryptFinal_ex(cipher.ctx, out.data() + len, &tail) == 1;
}

#endif

bool aes_cbc_decrypt(const AesKey& key, const unsigned char iv[16], std::span<unsigned char> data) {
  return aes_cbc_decrypt(key, iv, std::span<const unsigned char>(data), data);
}

}  // namespace lumo::disc
