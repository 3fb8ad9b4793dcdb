/*
 * Turns a Windows error code into UTF-8 text. The named module's message table is tried first if
 * that module is loaded, then the system's, and a numbered fallback ensures the result is not
 * empty.
 */
#include <windows.h>
#include <cstdio>

#include "platform/text.hpp"
#include "platform/text_win.hpp"

namespace lumo::platform {

std::string windows_error_text(unsigned long code, const wchar_t* module) {
  // No insert arguments are passed, so placeholders in a message must be left unexpanded.
  DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS;
  HMODULE from = nullptr;
  if (module != nullptr) from = ::GetModuleHandleW(module);
  flags |= from != nullptr ? FORMAT_MESSAGE_FROM_HMODULE : FORMAT_MESSAGE_FROM_SYSTEM;
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the system stores a new buffer's address through this argument, hence the
  // cast and the LocalFree below.
  DWORD n = ::FormatMessageW(flags, from, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  // A library's table lacks the system's general codes; those come from the system's.
  if (n == 0 && from != nullptr) {
    n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM,
                         nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  }
  std::string text;
  if (n != 0 && buffer != nullptr) {
    std::wstring_view view(buffer, n);
    while (!view.empty() && (view.back() == L'\n' || view.back() == L'\r' || view.back() == L' ' || view.back() == L'.')) {
      view.remove_suffix(1);
    }
    text = utf8_from_wide(view);
  }
  if (buffer != nullptr) ::LocalFree(buffer);
  if (text.empty()) {
    // Without a text, the number as the system's documentation lists it.
    char number[24];
    // Codes with the top bit set, as failed HRESULTs have, print in hex: 0x80070005, but plain 5
    // for a Win32 code.
    std::snprintf(number, sizeof number, code >= 0x80000000ul ? "0x%08lX" : "%lu", code);
    text = std::string("system error ") + number;
  }
  return text;
}

}  // namespace lumo::platform
