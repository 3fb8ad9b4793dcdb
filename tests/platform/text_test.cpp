/*
 * Feeds printable_text control characters, broken UTF-8 and long values, and compares the whole
 * result byte for byte. Controls come out as \xNN escapes, broken bytes as U+FFFD, and a result
 * that would pass 256 characters is cut and ends in an ellipsis.
 */
#include <gtest/gtest.h>

#include "platform/text.hpp"

namespace lumo {
namespace {

using namespace std::string_literals;

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(PrintableText, ControlsAreEscapedBrokenUtf8ReplacedAndLongTextCut) {
  struct Case {
    const char* name;
    // A std::string rather than a pointer, so the NUL case keeps the bytes after its zero.
    std::string in;
    std::string shown;
  };
  const std::string a255(255, 'a');
  // A sequence that is merely cut short, E2 82, gives one U+FFFD, but bytes that can start no
  // valid character are replaced one by one, so E0 80 80 gives three. The limit applies to the
  // text as shown: 253 letters, a four-character escape and b make 258. The cut leaves room for
  // 255 before the ellipsis, where only half the escape would fit, so it is dropped whole.
  const std::vector<Case> cases = {
      {"plain ASCII", "SKQP4Z", "SKQP4Z"},
      {"UTF-8 of every length", "Pogo: Lumo Quest \xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xAE", "Pogo: Lumo Quest \xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xAE"},
      {"U+00A0 is no control", "a\xC2\xA0z", "a\xC2\xA0z"},
      {"NUL", "AB\0DEF"s, "AB\\x00DEF"},
      {"ESC repainting a terminal", "SKQ\x1b[2J", "SKQ\\x1b[2J"},
      {"other C0", "a\tb\nc\rd\x07", "a\\x09b\\x0ac\\x0dd\\x07"},
      {"DEL", "a\x7F", "a\\x7f"},
      {"C1 CSI and its neighbours", "\xC2\x80\xC2\x9B\xC2\x9F", "\\x80\\x9b\\x9f"},
      {"a lone continuation byte", "a\x80z", "a\xEF\xBF\xBDz"},
      {"a bare C1 byte is broken UTF-8, not a control", "\x9B", "\xEF\xBF\xBD"},
      {"a sequence cut at the end", "ab\xE2\x82", "ab\xEF\xBF\xBD"},
      {"overlong slash", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"overlong three-byte NUL", "\xE0\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"a surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"0xFF", "\xFF", "\xEF\xBF\xBD"},
      {"exactly the limit stays whole", std::string(256, 'a'), std::string(256, 'a')},
      {"one past the limit", std::string(257, 'a'), a255 + "\xE2\x80\xA6"},
      {"the limit counts characters, not bytes", repeat("\xC3\xA9", 256), repeat("\xC3\xA9", 256)},
      {"a cut never splits a character", repeat("\xC3\xA9", 257), repeat("\xC3\xA9", 255) + "\xE2\x80\xA6"},
      {"an escape is never split by the cut", std::string(253, 'a') + "\x1b" + "b", std::string(253, 'a') + "\xE2\x80\xA6"},
      {"a long broken value", std::string(5000, '\xFF'), repeat("\xEF\xBF\xBD", 255) + "\xE2\x80\xA6"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::printable_text(c.in), c.shown);
  }
}

}  // namespace
}  // namespace lumo
