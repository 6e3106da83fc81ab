#include "text/hex.h"

#include <gtest/gtest.h>

namespace nl::text {
namespace {

// Each digit in both cases, and the neighbours of every digit range: '/', ':', '@', 'G', '`', 'g'.
TEST(HexDigits, ValuesAndNeighbours) {
  const std::string_view digits = "0123456789abcdef";
  for (int value = 0; value < 16; ++value) {
    const char lower = digits[static_cast<std::size_t>(value)];
    const char upper = static_cast<char>(lower >= 'a' ? lower - 'a' + 'A' : lower);
    for (const char c : {lower, upper}) {
      EXPECT_TRUE(is_ascii_hex_digit(c)) << c;
      EXPECT_EQ(hex_digit_value(c), value) << c;
    }
  }
  for (const char c : {'/', ':', '@', 'G', '`', 'g', ' ', '\0', '\xC3'}) {
    EXPECT_FALSE(is_ascii_hex_digit(c)) << static_cast<int>(c);
    EXPECT_EQ(hex_digit_value(c), -1) << static_cast<int>(c);
  }
}

}  // namespace
}  // namespace nl::text
