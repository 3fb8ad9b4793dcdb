// The Windows side of platform/aes: CNG.
#include "platform/aes.hpp"

#include <algorithm>

#include "platform/cng.hpp"

namespace lumo::platform {


namespace {

BCRYPT_ALG_HANDLE aes_cbc_provider() {
  static const BCRYPT_ALG_HANDLE provider = open_cng_provider(BCRYPT_AES_ALGORITHM, BCRYPT_CHAIN_MODE_CBC);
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

}  // namespace lumo::platform
