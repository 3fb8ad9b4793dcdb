#pragma once
// Windows only: the system's error texts, in the launcher's UTF-8 (conversions: platform/text.hpp).
#include <string>

namespace lumo::platform {

// The system's text for an error code (a Win32 error or an HRESULT), without its trailing line
// end. `module` names a system library whose own message table holds the code (winhttp.dll);
// empty: the system's table.
std::string windows_error_text(unsigned long code, const wchar_t* module = nullptr);

}  // namespace lumo::platform
