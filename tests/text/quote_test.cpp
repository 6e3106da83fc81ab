/*
 * Pins down three ways of making text visible, each with its own set of characters to escape.
 * Quoting is the widest: it adds the surrounding quotes and escapes quotes, backslashes and
 * non-printable characters. The line-breaking form covers controls and the two Unicode separators,
 * and the bidi form covers direction controls. All three run through tables of input and expected
 * output, and all show undecodable bytes as U+FFFD.
 */
#include "text/quote.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nl::text {
namespace {

// The text is raw bytes and may be invalid UTF-8. Inputs with a NUL pass an explicit length, since
// the literal alone would end at the NUL.
struct Case {
  std::string text;
  std::string expected;
};

TEST(Quote, EscapesExactlyTheNonPrintableAndGraphemeExtendCharacters) {
  const std::vector<Case> cases = {
      {"", R"("")"},
      {"--screenshot requires a PNG filename", R"("--screenshot requires a PNG filename")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"C:\\dir\\", R"("C:\\dir\\")"},
      {"a\tb", R"("a\tb")"},
      {"line\r\nnext\n", R"("line\r\nnext\n")"},
      {std::string("a\0b", 3), R"("a\0b")"},
      {"\x01\x1B\x7F", R"("\u{1}\u{1b}\u{7f}")"},  // other Cc
      {"\xC2\x85", R"("\u{85}")"},                 // C1 NEXT LINE
      {"a b", R"("a b")"},                         // the ASCII space stays
      {"a\xC2\xA0"
       "b\xE3\x80\x80",
       R"("a\u{a0}b\u{3000}")"},                                            // other Zs
      {"\xE2\x80\xA8\xE2\x80\xA9", R"("\u{2028}\u{2029}")"},                // Zl, Zp
      {"\xE2\x80\x8B\xC2\xAD\xEF\xBB\xBF", R"("\u{200b}\u{ad}\u{feff}")"},  // Cf
      {"\xEE\x80\x80\xF4\x8F\xBF\xBD", R"("\u{e000}\u{10fffd}")"},          // Co
      {"\xCD\xB8\xEF\xBF\xBF", R"("\u{378}\u{ffff}")"},                     // Cn
      {"e\xCC\x81", R"("e\u{301}")"},                                       // Grapheme_Extend (Mn)
      {"\xE2\x80\x8C", R"("\u{200c}")"},                          // Cf and Grapheme_Extend
      {"\xEF\xBE\x9E", R"("\u{ff9e}")"},                          // Lm but Grapheme_Extend
      {"\xE2\x9D\xA4\xEF\xB8\x8F", "\"\xE2\x9D\xA4\\u{fe0f}\""},  // variation selector
      {"\xE0\xA4\x83", "\"\xE0\xA4\x83\""},  // Mc without Grapheme_Extend stays
      {"caf\xC3\xA9 \xF0\x9F\x94\x92 \xE2\x80\xA6 \xE6\x97\xA5",
       "\"caf\xC3\xA9 \xF0\x9F\x94\x92 \xE2\x80\xA6 \xE6\x97\xA5\""},
      {"\xFF", "\"\xEF\xBF\xBD\""},  // invalid UTF-8 shows as U+FFFD
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // an encoded surrogate too
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quote(c.text), c.expected) << ::testing::PrintToString(c.text);
  }
}

TEST(EscapeLineBreaking, EscapesOnlyControlsAndLineSeparators) {
  // Quotes and backslashes pass through here, so a backslash in the result may come from the text
  // or from an escape, and the output cannot be turned back reliably.
  const std::vector<Case> cases = {
      {"", ""},
      {"My \"NAS\" \\ web", "My \"NAS\" \\ web"},
      {"a\tb\r\nc", "a\\tb\\r\\nc"},
      {std::string("\0\x1B\x7F", 3), "\\0\\u{1b}\\u{7f}"},
      {"\xC2\x85\xC2\x9F\xC2\xA0", "\\u{85}\\u{9f}\xC2\xA0"},  // C1 escaped, NBSP not
      {"x\xE2\x80\xA8y\xE2\x80\xA9", "x\\u{2028}y\\u{2029}"},
      {"\xE2\x80\x8B\xEE\x80\x80", "\xE2\x80\x8B\xEE\x80\x80"},  // other non-printables stay
      {"\xC3", "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escape_line_breaking(c.text), c.expected) << ::testing::PrintToString(c.text);
  }
}

TEST(EscapeBidiControls, EscapesEachBidiControlAndNothingElse) {
  const std::vector<Case> cases = {
      {"Kamera\u202Egnp.exe", "Kamera\\u{202e}gnp.exe"},
      {"\u061C\u200E\u200F", "\\u{61c}\\u{200e}\\u{200f}"},
      {"\u202A\u202B\u202C\u202D", "\\u{202a}\\u{202b}\\u{202c}\\u{202d}"},
      {"\u2066\u2067\u2068\u2069", "\\u{2066}\\u{2067}\\u{2068}\\u{2069}"},
      // Neighbours of the set, right-to-left letters and other format characters stay.
      {"\u061B\u200D\u2029\u2065\u206A", "\u061B\u200D\u2029\u2065\u206A"},
      {"\u05E9\u05DC\u05D5\u05DD \u0645\u0631\u062D\u0628\u0627",
       "\u05E9\u05DC\u05D5\u05DD \u0645\u0631\u062D\u0628\u0627"},
      {"tab\there \\ \"q\"", "tab\there \\ \"q\""},
      {"\xFF", "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escape_bidi_controls(c.text), c.expected) << ::testing::PrintToString(c.text);
  }
}

}  // namespace
}  // namespace nl::text
