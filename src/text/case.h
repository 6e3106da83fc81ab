// Full Unicode lower-casing (Unicode §3.13, default case conversion, Unicode 17.0), and the
// ASCII-only folding that protocols such as DNS ask for.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace nl::text {

// UnicodeData simple mappings, SpecialCasing's unconditional mappings (U+0130 becomes "i" U+0307)
// and the Final_Sigma context for U+03A3; no language tailoring. Compare results byte for byte.
// Invalid UTF-8 becomes U+FFFD.
std::u32string to_lower(std::u32string_view text);
std::string to_lower(std::string_view text);

// A-Z to a-z, every other byte as it is (DNS names, RFC 4343 §3; TXT keys, RFC 6763 §6.4).
constexpr char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Equal after ascii_lower() of both.
constexpr bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

}  // namespace nl::text
