/*
 * Checks to_nfc and to_nfd against the Unicode conformance file, then against the single code
 * points that its part 1 leaves out, and finally tries the UTF-8 form of to_nfc on short strings.
 * Columns of hex numbers become strings through parse_code_points, and hex turns results back into
 * that notation for failure messages. Without the data file the conformance test stops at once.
 */
#include "text/normalize.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "test_data.h"
#include "text/utf8.h"

namespace nl::text {
namespace {

// "0044 0307" becomes U+0044 U+0307; an empty field gives an empty string.
std::u32string parse_code_points(const std::string& field) {
  std::u32string out;
  std::istringstream in(field);
  std::string hex;
  while (in >> hex) out.push_back(static_cast<char32_t>(std::stoul(hex, nullptr, 16)));
  return out;
}

// Pads to at least four digits. A space, eight digits and the terminator need 10 bytes, which fit
// the buffer.
std::string hex(std::u32string_view text) {
  std::string out;
  for (char32_t cp : text) {
    char buffer[12];
    std::snprintf(buffer, sizeof buffer, "%s%04X", out.empty() ? "" : " ",
                  static_cast<unsigned>(cp));
    out += buffer;
  }
  return out;
}

// Unicode 17.0 NormalizationTest.txt, NFC and NFD columns, with the invariants its header states:
//   c2 == NFC(c1) == NFC(c2) == NFC(c3);  c4 == NFC(c4) == NFC(c5)
//   c3 == NFD(c1) == NFD(c2) == NFD(c3);  c5 == NFD(c4) == NFD(c5)
// and every code point that part 1 does not list is its own NFC and NFD.
TEST(Normalization, UnicodeConformanceFile) {
  const std::string file = testing::read_data_file("NormalizationTest.txt");
  ASSERT_FALSE(file.empty()) << "NormalizationTest.txt missing";
  std::istringstream lines(file);
  std::string line;
  std::string part;
  // Indexed by code point, so U+10FFFF needs 0x110000 entries.
  std::vector<bool> in_part1(0x110000, false);
  int checked = 0;
  int failures = 0;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '@') {
      part = line;
      continue;
    }
    std::vector<std::u32string> c;
    std::istringstream fields(line);
    std::string field;
    while (std::getline(fields, field, ';') && c.size() < 5) c.push_back(parse_code_points(field));
    // Reading stops after five columns, so a trailing comment field is never parsed as hex.
    ASSERT_EQ(c.size(), 5u) << line;
    if (part == "@Part1") in_part1[c[0][0]] = true;
    // The file counts columns from 1 and the vector from 0: c[1] is the NFC column c2, c[2] the
    // NFD column c3.
    const bool ok = to_nfc(c[0]) == c[1] && to_nfc(c[1]) == c[1] && to_nfc(c[2]) == c[1] &&
                    to_nfc(c[3]) == c[3] && to_nfc(c[4]) == c[3] && to_nfd(c[0]) == c[2] &&
                    to_nfd(c[1]) == c[2] && to_nfd(c[2]) == c[2] && to_nfd(c[3]) == c[4] &&
                    to_nfd(c[4]) == c[4];
    ++checked;
    // Each failing line is counted, but only the first 20 are printed.
    if (!ok && ++failures <= 20) {
      ADD_FAILURE() << line << "\n  NFC(c1) = " << hex(to_nfc(c[0]))
                    << "\n  NFD(c1) = " << hex(to_nfd(c[0]));
    }
  }
  EXPECT_EQ(failures, 0) << "of " << checked << " lines";
  // Guards against a truncated file, which would otherwise pass with no failures.
  EXPECT_GT(checked, 19000);

  int unchanged_failures = 0;
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    // Surrogates are not scalar values, so they are left out.
    if (in_part1[cp] || (cp >= 0xD800 && cp <= 0xDFFF)) continue;
    const std::u32string one(1, cp);
    if ((to_nfc(one) != one || to_nfd(one) != one) && ++unchanged_failures <= 20) {
      ADD_FAILURE() << "U+" << hex(one) << " changed by normalization";
    }
  }
  EXPECT_EQ(unchanged_failures, 0);
}

TEST(Normalization, Utf8FormComposesAndReplacesInvalidBytes) {
  EXPECT_EQ(to_nfc(std::string_view("e\xCC\x81")), "\xC3\xA9");  // e + U+0301 -> U+00E9
  EXPECT_EQ(to_nfc(std::string_view("\xE1\x84\x80\xE1\x85\xA1\xE1\x86\xA8")),
            "\xEA\xB0\x81");  // Hangul L V T -> U+AC01
  EXPECT_EQ(to_nfc(std::string_view("a\xFF")), "a\xEF\xBF\xBD");
}

}  // namespace
}  // namespace nl::text
