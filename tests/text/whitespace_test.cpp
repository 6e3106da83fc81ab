/*
 * Tests the white space predicate, the two functions that join or trim by it, and the helpers that
 * count, cut and shorten text by characters. Inputs and results are UTF-8, and a character is one
 * scalar value after decoding, so an invalid sequence counts as the U+FFFD that replaces it. The
 * limits are therefore never byte counts.
 */
#include "text/whitespace.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/characters.h"

namespace nl::text {
namespace {

struct Case {
  std::string text;
  std::string expected;
};

// The values sit on the edges of ranges: U+2000 and U+200A are in, U+200B just after them is out.
TEST(WhiteSpace, PredicateFollowsPropList) {
  for (char32_t cp : {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x200A,
                      0x2028, 0x2029, 0x202F, 0x205F, 0x3000}) {
    // The cast is needed because C++20 deletes stream output of char32_t to a narrow stream.
    EXPECT_TRUE(is_white_space(cp)) << std::hex << static_cast<unsigned>(cp);
  }
  for (char32_t cp : {0x00, 0x1F, 0x21, 0x180E, 0x200B, 0x200D, 0x2060, 0xFEFF, 0x10FFFF}) {
    EXPECT_FALSE(is_white_space(cp)) << std::hex << static_cast<unsigned>(cp);
  }
}

// A status message becomes one line: every run of white space is one space, none at either end.
TEST(WhiteSpace, JoinToOneLine) {
  // The long row mixes one-, two- and three-byte white space, and U+00A0 followed by U+3000 still
  // gives one space. Its literal is split because b, c and e are hex digits and would extend the
  // escape before them.
  const std::vector<Case> cases = {
      {"", ""},
      {" \t\r\n ", ""},
      {"already fine", "already fine"},
      {"Could not open browser:\r\n  access  denied.\n", "Could not open browser: access denied."},
      {"  lead\tand\ttrail  ", "lead and trail"},
      {"a\xC2\xA0\xE3\x80\x80"
       "b\xE2\x80\xA8"
       "c\xC2\x85"
       "d\x0B\x0C"
       "e",
       "a b c d e"},
      {"zero\xE2\x80\x8Bwidth", "zero\xE2\x80\x8Bwidth"},  // U+200B is not White_Space
      {"bad\xFF byte", "bad\xEF\xBF\xBD byte"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(join_white_space(c.text), c.expected) << ::testing::PrintToString(c.text);
  }
}

// reg.exe's error output: white space goes from both ends only.
TEST(WhiteSpace, Trim) {
  // Runs inside the text keep their length and kind, unlike in join_white_space.
  const std::vector<Case> cases = {
      {"", ""},
      {"\r\n", ""},
      {"ERROR: Access is denied.\r\n", "ERROR: Access is denied."},
      {"\r\nERROR: The system was unable to find the specified registry key or value.\r\n\r\n",
       "ERROR: The system was unable to find the specified registry key or value."},
      {"  inside  \t stays  ", "inside  \t stays"},
      {"\xE3\x80\x80x\xC2\xA0", "x"},
      {"\xFF\xFE\r\n", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // decoded with U+FFFD first
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim_white_space(c.text), c.expected) << ::testing::PrintToString(c.text);
  }
}

TEST(Characters, CountAndCutByScalarValues) {
  EXPECT_EQ(count_characters(""), 0u);
  EXPECT_EQ(count_characters("abc"), 3u);
  EXPECT_EQ(count_characters("\xC3\xA9\xF0\x9F\x94\x92"), 2u);
  EXPECT_EQ(count_characters("e\xCC\x81"), 2u);  // scalar values, not graphemes
  EXPECT_EQ(count_characters("\xE2\x82"), 1u);   // one U+FFFD
  // The cut falls between characters: two of them here take five bytes, one for h and four for
  // U+1F512. A count beyond the end returns the whole text.
  EXPECT_EQ(first_characters("h\xF0\x9F\x94\x92llo", 2), "h\xF0\x9F\x94\x92");
  EXPECT_EQ(first_characters("ab", 5), "ab");
  EXPECT_EQ(first_characters("ab", 0), "");
}

// The status line: at most 48 characters; a longer text keeps 47 and gets U+2026.
TEST(Characters, ShortenWithEllipsis) {
  const std::string e_acute = "\xC3\xA9";
  const std::string ellipsis = "\xE2\x80\xA6";
  auto repeat = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  // The rows sit on both sides of the limit: 48 characters stay, 49 become 47 plus the ellipsis.
  // In the last row the text is already 48 long, so shortening a shortened text changes nothing.
  const std::vector<Case> cases = {
      {"", ""},
      {repeat("a", 48), repeat("a", 48)},
      {repeat("a", 49), repeat("a", 47) + ellipsis},
      {repeat(e_acute, 48), repeat(e_acute, 48)},  // 96 bytes but 48 characters
      {repeat(e_acute, 49), repeat(e_acute, 47) + ellipsis},
      {repeat("a", 47) + ellipsis, repeat("a", 47) + ellipsis},
  };
  for (const auto& c : cases) {
    const std::string shortened = shorten_with_ellipsis(c.text, 48);
    EXPECT_EQ(shortened, c.expected) << c.text;
    // Counted in characters because 47 letters a and the three-byte ellipsis take 50 bytes.
    EXPECT_LE(count_characters(shortened), 48u);
  }
  // A limit of 1 leaves room for the ellipsis alone, and a limit of 0 not even for that.
  EXPECT_EQ(shorten_with_ellipsis("abc", 1), ellipsis);
  EXPECT_EQ(shorten_with_ellipsis("abc", 0), "");
}

}  // namespace
}  // namespace nl::text
