#include "text/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nl::text {
namespace {

struct DecodeCase {
  std::string bytes;
  std::u32string expected;
};

// Maximal-subpart replacement as the WHATWG Encoding Standard (and Unicode §3.9 U+FFFD practice)
// asks.
TEST(Utf8, DecodeReplacesEachMaximalSubpart) {
  const std::vector<DecodeCase> cases = {
      {"", U""},
      {"abc", U"abc"},
      {std::string("a\0b", 3), std::u32string(U"a\0b", 3)},
      {"\xC3\xA9", U"\u00E9"},
      {"\xE2\x82\xAC", U"\u20AC"},
      {"\xF0\x9F\x94\x92", U"\U0001F512"},
      {"\xF4\x8F\xBF\xBF", U"\U0010FFFF"},
      {"\xEF\xBF\xBD", U"\uFFFD"},
      {"\x80", U"\uFFFD"},            // lone continuation byte
      {"\xBF\x80", U"\uFFFD\uFFFD"},  // each continuation byte on its own
      {"\xC0\xAF", U"\uFFFD\uFFFD"},  // C0/C1 never start a sequence
      {"\xC3", U"\uFFFD"},            // truncated at the end
      {"\xC3z", U"\uFFFDz"},          // truncated, next byte kept
      {"\xE2\x82", U"\uFFFD"},        // one U+FFFD for the whole subpart
      {"\xE2\x82z", U"\uFFFDz"},
      {"\xF0\x9F\x94", U"\uFFFD"},
      {"\xE0\x80\xAF", U"\uFFFD\uFFFD\uFFFD"},            // overlong: E0 needs A0..BF next
      {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},            // encoded surrogate
      {"\xF0\x8F\xBF\xBF", U"\uFFFD\uFFFD\uFFFD\uFFFD"},  // overlong 4-byte form
      {"\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\xF5\x80", U"\uFFFD\uFFFD"},
      {"\xFE\xFF", U"\uFFFD\uFFFD"},
      {"\xE2\x82\xC3\xA9", U"\uFFFD\u00E9"},  // a new lead byte ends the subpart
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       U"a\uFFFD\uFFFD\uFFFDb\uFFFDc\uFFFD\uFFFDd"},  // the Unicode Standard's Table 3-8 example
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_utf8(c.bytes), c.expected) << testing::PrintToString(c.bytes);
    const bool valid =
        c.expected.find(kReplacementCharacter) == std::u32string::npos || c.bytes == "\xEF\xBF\xBD";
    EXPECT_EQ(is_valid_utf8(c.bytes), valid) << testing::PrintToString(c.bytes);
    EXPECT_EQ(sanitize_utf8(c.bytes), encode_utf8(c.expected)) << testing::PrintToString(c.bytes);
  }
}

TEST(Utf8, TruncatedThreeByteSubpartIsInvalidThoughSameLength) {
  // One U+FFFD is three bytes long too: validity must not be judged by length.
  EXPECT_FALSE(is_valid_utf8("\xF0\x90\x80"));
  EXPECT_EQ(sanitize_utf8("\xF0\x90\x80"), "\xEF\xBF\xBD");
}

TEST(Utf8, EncodeWritesShortestFormAndReplacesNonScalars) {
  EXPECT_EQ(encode_utf8(U"A\u00E9\u20AC\U0001F512"), "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x94\x92");
  EXPECT_EQ(encode_utf8(U"\u07FF\u0800\uFFFF\U00010000"),
            "\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80");
  std::string out;
  append_utf8(out, 0xD800);
  append_utf8(out, 0x110000);
  EXPECT_EQ(out, "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Utf8, RoundTripsEveryScalarValue) {
  std::u32string all;
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (cp < 0xD800 || cp > 0xDFFF) all.push_back(cp);
  }
  const std::string bytes = encode_utf8(all);
  EXPECT_TRUE(is_valid_utf8(bytes));
  EXPECT_EQ(decode_utf8(bytes), all);
  EXPECT_EQ(utf16_to_utf8(utf8_to_utf16(bytes)), bytes);
}

struct Utf16Case {
  std::u16string units;
  std::string expected;
};

// Command-line arguments arrive as UTF-16 on Windows: unpaired surrogates become U+FFFD.
TEST(Utf16, UnpairedSurrogatesBecomeReplacementCharacters) {
  const std::vector<Utf16Case> cases = {
      {u"", ""},
      {u"--x", "--x"},
      {u"\u00E9\U0001F512", "\xC3\xA9\xF0\x9F\x94\x92"},
      {std::u16string{u'-', char16_t{0xD800}, u'x'}, "-\xEF\xBF\xBDx"},  // lone high
      {std::u16string{char16_t{0xDC00}, u'x'}, "\xEF\xBF\xBDx"},         // lone low
      {std::u16string{char16_t{0xD83D}}, "\xEF\xBF\xBD"},                // high at the end
      {std::u16string{char16_t{0xDC00}, char16_t{0xD800}}, "\xEF\xBF\xBD\xEF\xBF\xBD"},  // reversed
      {std::u16string{char16_t{0xD800}, char16_t{0xD83D}, char16_t{0xDD12}},
       "\xEF\xBF\xBD\xF0\x9F\x94\x92"},  // high, then a valid pair
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf16_to_utf8(c.units), c.expected);
  }
}

TEST(Utf16, FromUtf8ReplacesInvalidBytesAndPairsSupplementaryCharacters) {
  EXPECT_EQ(utf8_to_utf16("a\xF0\x9F\x94\x92"),
            (std::u16string{u'a', char16_t{0xD83D}, char16_t{0xDD12}}));
  EXPECT_EQ(utf8_to_utf16("\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD");
}

// Wide strings for the Windows API get the same replacements, and a pair per supplementary
// character where wchar_t is a UTF-16 unit.
TEST(Wide, RoundTripsAndReplacesLikeUtf16) {
  const std::string text = "caf\xC3\xA9 \xF0\x9F\x94\x92";
  EXPECT_EQ(wide_to_utf8(utf8_to_wide(text)), text);
  EXPECT_EQ(utf8_to_wide("\xF0\x9F\x94\x92").size(), sizeof(wchar_t) == sizeof(char16_t) ? 2u : 1u);
  EXPECT_EQ(wide_to_utf8(utf8_to_wide("a\xFF")), "a\xEF\xBF\xBD");
  EXPECT_EQ(wide_to_utf8(std::wstring{L'-', static_cast<wchar_t>(0xD800), L'x'}), "-\xEF\xBF\xBDx");
  EXPECT_EQ(wide_to_utf8(L""), "");
}

}  // namespace
}  // namespace nl::text
