#pragma once
#include <span>
#include <cstdint>
#include <string>
#include <string_view>

namespace lumo::platform {

bool is_valid_utf8(std::string_view bytes);

// Without leading and trailing ASCII white space.
std::string_view trim(std::string_view s);

// Decodes UTF-8, replacing each maximal invalid subsequence with U+FFFD.
std::string utf8_lossy(std::span<const unsigned char> bytes);
// The same, appended to `out`, so many names can share one buffer.
void append_utf8_lossy(std::string& out, std::span<const unsigned char> bytes);

// Room for any real name or path inside a disc image, with the game folder ahead of it; a lying
// file-system table's 4 KiB paths would bury the message around them.
inline constexpr std::size_t kPrintableLimit = 256;

// Outside text (a disc's ID and title, names and paths inside an image) as messages, the page and
// the terminal show it: invalid UTF-8 becomes U+FFFD, control characters (C0, DEL, C1) become
// "\xHH", and text longer than kPrintableLimit characters is cut to that many, the last being "…".
// Well-formed text without control characters comes back unchanged.
std::string printable_text(std::string_view outside);

// A size in the page's units: "1.23 GB" above a gigabyte, whole megabytes from 10 MB ("560 MB"), one
// decimal below ("1.2 MB").
std::string page_size_text(std::uint64_t bytes);

#ifdef _WIN32
// UTF-16 as the system keeps names, to UTF-8 and back; an unpaired surrogate or an invalid UTF-8
// sequence becomes U+FFFD.
std::string utf8_from_wide(std::wstring_view wide);
std::wstring wide_from_utf8(std::string_view utf8);
#endif

}  // namespace lumo::platform
