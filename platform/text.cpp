/*
 * Checks, repairs and formats text. One decoding step, valid_sequence, drives the strict check,
 * the lossy copy and the printable form: each loop asks it about the sequence at the current byte,
 * then advances by the returned length or, on bad input, by the consumed count. The Windows
 * conversions call the system twice, first to measure and then to fill, and sizes are worded in
 * decimal units. No state is kept between calls.
 */
#include "platform/text.hpp"

#include <algorithm>
#include <cstdio>

#ifdef _WIN32
#include <windows.h>
#endif

namespace lumo::platform {

namespace {

// Length of the valid sequence at `i`, or 0 with `consumed` set to the maximal invalid prefix.
std::size_t valid_sequence(std::span<const unsigned char> b, std::size_t i, std::size_t& consumed) {
  unsigned char c = b[i];
  // At least one byte is consumed even for a bad lead byte, so a caller that skips by this count
  // cannot loop forever.
  consumed = 1;
  if (c < 0x80) return 1;
  std::size_t need = 0;
  // Range allowed for the second byte only. E0 and F0 raise the lower bound to refuse overlong
  // forms, ED lowers the upper one to refuse surrogates, and F4 lowers it to stop at U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= b.size()) return 0;
    unsigned char n = b[i + k];
    unsigned char min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
    if (n < min || n > max) return 0;
    // Counts only bytes that fitted: E2 82 41 fails at 41 with consumed at 2, so the caller writes
    // one U+FFFD and resumes at the letter A.
    consumed = k + 1;
  }
  return need + 1;
}

}  // namespace

std::string_view trim(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

bool is_valid_utf8(std::string_view bytes) {
  // Nearly every text checked is ASCII: one plain pass settles those.
  if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) return true;
  std::span<const unsigned char> b(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  for (std::size_t i = 0; i < b.size();) {
    std::size_t consumed = 0;
    std::size_t n = valid_sequence(b, i, consumed);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

void append_utf8_lossy(std::string& out, std::span<const unsigned char> b) {
  // Names are nearly always ASCII: copy those whole.
  if (std::all_of(b.begin(), b.end(), [](unsigned char c) { return c < 0x80; })) {
    out.append(reinterpret_cast<const char*>(b.data()), b.size());
    return;
  }
  for (std::size_t i = 0; i < b.size();) {
    std::size_t consumed = 0;
    std::size_t n = valid_sequence(b, i, consumed);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      i += consumed;
    } else {
      out.append(reinterpret_cast<const char*>(b.data() + i), n);
      i += n;
    }
  }
}

std::string utf8_lossy(std::span<const unsigned char> b) {
  std::string out;
  out.reserve(b.size());
  append_utf8_lossy(out, b);
  return out;
}

std::string printable_text(std::string_view outside) {
  // Nearly every value is short printable ASCII, which comes back as it is.
  const auto plain = [](char c) { return c >= 0x20 && c < 0x7F; };
  if (outside.size() <= kPrintableLimit && std::all_of(outside.begin(), outside.end(), plain)) {
    return std::string(outside);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::span<const unsigned char> b(reinterpret_cast<const unsigned char*>(outside.data()), outside.size());
  std::string out;
  out.reserve(std::min(outside.size(), kPrintableLimit * 4));
  std::size_t shown = 0;   // characters in `out`; an escape counts as its four
  // For 300 plain letters this stops at 255 while the loop runs on to 257, so the result is 255
  // letters and the ellipsis. An escape that takes the count from 254 to 258 is dropped whole
  // rather than split.
  std::size_t cut_at = 0;  // length of `out` while it still left room for the ellipsis
  for (std::size_t i = 0; i < b.size() && shown <= kPrintableLimit;) {
    std::size_t consumed = 0;
    const std::size_t n = valid_sequence(b, i, consumed);
    int control = -1;
    if (n == 1 && (b[i] < 0x20 || b[i] == 0x7F)) control = b[i];
    // In UTF-8 these code points are C2 followed by a byte equal to the code point, so C2 85 is
    // shown as \x85.
    if (n == 2 && b[i] == 0xC2 && b[i + 1] < 0xA0) control = b[i + 1];  // C1: U+0080 to U+009F
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      shown += 1;
      i += consumed;
    } else if (control >= 0) {
      out += {'\\', 'x', kHex[control >> 4], kHex[control & 0xF]};
      shown += 4;
      i += n;
    } else {
      out.append(reinterpret_cast<const char*>(b.data() + i), n);
      shown += 1;
      i += n;
    }
    if (shown <= kPrintableLimit - 1) cut_at = out.size();
  }
  if (shown > kPrintableLimit) {
    out.resize(cut_at);
    out += "\xE2\x80\xA6";
  }
  return out;
}

#ifdef _WIN32

std::string utf8_from_wide(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int in = static_cast<int>(wide.size());
  // The length is passed explicitly, so the input needs no terminator and the measured size
  // includes none.
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), in, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), in, out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring wide_from_utf8(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int in = static_cast<int>(utf8.size());
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), in, nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), in, out.data(), n);
  return out;
}

#endif

std::string page_size_text(std::uint64_t bytes) {
  char buf[32];
  // Exactly 1,000,000,000 bytes still reads "1000 MB"; 1,234,567,890 reads "1.23 GB".
  if (bytes > 1'000'000'000) {
    std::snprintf(buf, sizeof buf, "%.2f GB", static_cast<double>(bytes) / 1e9);
  } else if (bytes >= 10'000'000) {
    std::snprintf(buf, sizeof buf, "%.0f MB", static_cast<double>(bytes) / 1e6);
  } else {
    // Small amounts keep a decimal, so that "needs 1.2 MB, 0.5 MB free" never reads as "1 MB, 1 MB".
    std::snprintf(buf, sizeof buf, "%.1f MB", static_cast<double>(bytes) / 1e6);
  }
  return buf;
}

}  // namespace lumo::platform
