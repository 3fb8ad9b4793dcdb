#pragma once
// Windows only: the system speaks UTF-16, the launcher UTF-8.
#include <string>
#include <string_view>

namespace lumo::platform {

// Invalid UTF-8 becomes U+FFFD, as the system converts it.
std::wstring to_wide(std::string_view utf8);
std::string to_utf8(std::wstring_view wide);

// The system's text for an error code (a Win32 error or an HRESULT), without its trailing line
// end. `module` names a system library whose own message table holds the code (winhttp.dll);
// empty: the system's table.
std::string windows_error_text(unsigned long code, const wchar_t* module = nullptr);

}  // namespace lumo::platform
