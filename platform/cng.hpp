#pragma once
// Windows only: CNG algorithm providers for the digest and cipher helpers.
#include <windows.h>
#include <bcrypt.h>

#include <cwchar>

namespace lumo::platform {

// Opens `algorithm` (with a chaining mode for a block cipher); null when the system lacks it.
// Callers keep one per process: an algorithm handle may be shared by threads, hashes and keys not.
inline BCRYPT_ALG_HANDLE open_cng_provider(const wchar_t* algorithm, const wchar_t* chaining = nullptr) {
  BCRYPT_ALG_HANDLE h = nullptr;
  if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&h, algorithm, nullptr, 0))) return nullptr;
  if (chaining != nullptr &&
      !BCRYPT_SUCCESS(::BCryptSetProperty(h, BCRYPT_CHAINING_MODE, reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(chaining)),
                                          static_cast<ULONG>((std::wcslen(chaining) + 1) * sizeof(wchar_t)), 0))) {
    ::BCryptCloseAlgorithmProvider(h, 0);
    return nullptr;
  }
  return h;
}

}  // namespace lumo::platform
