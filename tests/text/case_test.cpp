#include "text/case.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "text/utf8.h"

namespace nl::text {
namespace {

struct Case {
  std::u32string text;
  std::u32string expected;
};

TEST(ToLower, FullMappingsAndFinalSigma) {
  const std::vector<Case> cases = {
      {U"", U""},
      {U"Printer HP-4000 (Office)", U"printer hp-4000 (office)"},
      {U"I", U"i"},             // no Turkish tailoring
      {U"\u0130", U"i\u0307"},  // İ: SpecialCasing, two code points
      {U"\u1E9E", U"\u00DF"},   // ẞ to ß
      {U"\u00DF", U"\u00DF"},
      {U"\u01C4\u01C5", U"\u01C6\u01C6"},                            // Ǆ ǅ
      {U"\u212A\u2126", U"k\u03C9"},                                 // Kelvin and Ohm signs
      {U"\u1C90\u13A0", U"\u10D0\uAB70"},                            // Georgian Mtavruli, Cherokee
      {U"\U00010400", U"\U00010428"},                                // Deseret, outside the BMP
      {U"\u03A3", U"\u03C3"},                                        // alone: not final
      {U"\u039F\u0394\u039F\u03A3", U"\u03BF\u03B4\u03BF\u03C2"},    // ΟΔΟΣ: word end
      {U"\u0391\u03A3\u0391", U"\u03B1\u03C3\u03B1"},                // inside a word
      {U"\u0391\u03A3 \u0392\u03A3", U"\u03B1\u03C2 \u03B2\u03C2"},  // two word ends
      {U"\u0391\u03A3.", U"\u03B1\u03C2."},                          // '.' is case-ignorable
      {U"\u0391.\u03A3", U"\u03B1.\u03C2"},                          // ignorable before it too
      {U"\u0391\u03A3'\u0392", U"\u03B1\u03C3'\u03B2"},              // cased letter after '
      {U"1\u03A3", U"1\u03C3"},                                      // no cased letter before
      {U"\u0391\u0301\u03A3", U"\u03B1\u0301\u03C2"},                // combining mark skipped
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_lower(c.text), c.expected) << encode_utf8(c.text);
    EXPECT_EQ(to_lower(std::string_view(encode_utf8(c.text))), encode_utf8(c.expected));
  }
  EXPECT_EQ(to_lower(std::string_view("A\xFF")), "a\xEF\xBF\xBD");
}

// The snapshot order compares lower-cased names byte for byte, a proper prefix first.
TEST(ToLower, ByteWiseOrderOfResults) {
  std::vector<std::string> names = {"Cherry",
                                    "banana",
                                    "apple",
                                    "Banana",
                                    "\xC3\x89"
                                    "clair",
                                    "app"};
  std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return to_lower(std::string_view(a)) < to_lower(std::string_view(b));
  });
  EXPECT_EQ(names, (std::vector<std::string>{"app", "apple", "banana", "Banana", "Cherry",
                                             "\xC3\x89"
                                             "clair"}));
}

// Only A-Z change: the neighbours '@' and '[', and every byte of UTF-8, stay.
TEST(AsciiLowercase, ChangesOnlyAsciiCapitals) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"HTTP://Printer.LOCAL", "http://printer.local"},
      {"@AZ[`az{", "@az[`az{"},
      {"\xC3\x84\xC4\xB0K", "\xC3\x84\xC4\xB0k"},  // Ä and İ are not ASCII
      {std::string("A\0B", 3), std::string("a\0b", 3)},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(ascii_lowercase(text), expected) << text;
    std::string in_place = text;
    ascii_lowercase_in_place(in_place);
    EXPECT_EQ(in_place, expected) << text;
  }
}

TEST(AsciiLowercase, EqualsIgnoringAsciiCase) {
  EXPECT_TRUE(equals_ignoring_ascii_case("", ""));
  EXPECT_TRUE(equals_ignoring_ascii_case("_HTTPS._tcp", "_https._TCP"));
  EXPECT_TRUE(equals_ignoring_ascii_case("%2E", "%2e"));
  EXPECT_FALSE(equals_ignoring_ascii_case("png", "pn"));
  EXPECT_FALSE(equals_ignoring_ascii_case("@", "`"));  // 0x40 and 0x60 differ by the case bit only
  EXPECT_FALSE(equals_ignoring_ascii_case("\xC3\x84", "\xC3\xA4"));  // Ä and ä
}

}  // namespace
}  // namespace nl::text
