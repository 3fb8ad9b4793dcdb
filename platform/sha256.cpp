/*
 * Computes SHA-256 with CNG on Windows and OpenSSL elsewhere, behind one class whose State differs
 * by platform. The constructor starts the digest or throws, `update` may follow any number of
 * times, and `hex` finishes it and so comes last. `sha256_hex` runs that sequence once for data
 * already in memory.
 */
#include "platform/sha256.hpp"

#ifdef _WIN32
#include "platform/cng.hpp"
#else
#include <openssl/evp.h>
#endif

#include <algorithm>
#include <stdexcept>

namespace lumo::platform {

#ifdef _WIN32

namespace {

BCRYPT_ALG_HANDLE sha256_provider() {
  // Opened on first use and shared by all digests; the static is initialised once even when
  // threads race. A null provider is kept too, and the constructor then throws each time.
  static const BCRYPT_ALG_HANDLE provider = open_cng_provider(BCRYPT_SHA256_ALGORITHM);
  return provider;
}

}  // namespace

struct Sha256::State {
  BCRYPT_HASH_HANDLE hash = nullptr;
  ~State() {
    if (hash != nullptr) ::BCryptDestroyHash(hash);
  }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  const BCRYPT_ALG_HANDLE provider = sha256_provider();
  if (provider == nullptr || !BCRYPT_SUCCESS(::BCryptCreateHash(provider, &state_->hash, nullptr, 0, nullptr, 0, 0))) {
    throw std::runtime_error("SHA-256 is not available.");
  }
}

void Sha256::update(std::span<const unsigned char> data) {
  // BCryptHashData counts in a ULONG; larger spans go in pieces.
  constexpr std::size_t kMaxPiece = std::size_t{1} << 30;
  // A span of 2.5 GiB goes in as 1, 1 and 0.5 GiB; an empty one adds nothing.
  while (!data.empty()) {
    const std::size_t n = std::min(data.size(), kMaxPiece);
    ::BCryptHashData(state_->hash, const_cast<PUCHAR>(data.data()), static_cast<ULONG>(n), 0);
    data = data.subspan(n);
  }
}

#else

struct Sha256::State {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~State() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  if (state_->ctx == nullptr || EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 is not available.");
  }
}

void Sha256::update(std::span<const unsigned char> data) { EVP_DigestUpdate(state_->ctx, data.data(), data.size()); }

#endif

Sha256::~Sha256() = default;

std::string Sha256::hex() {
#ifdef _WIN32
  unsigned char md[32];
  // A failed finish gives length 0 and so an empty string, not digits from an unfilled buffer.
  const unsigned len = BCRYPT_SUCCESS(::BCryptFinishHash(state_->hash, md, sizeof md, 0)) ? sizeof md : 0;
#else
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(state_->ctx, md, &len);
#endif
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    out.push_back(digits[md[i] >> 4]);
    out.push_back(digits[md[i] & 15]);
  }
  return out;
}

std::string sha256_hex(std::span<const unsigned char> data) {
  Sha256 h;
  h.update(data);
  return h.hex();
}

}  // namespace lumo::platform
