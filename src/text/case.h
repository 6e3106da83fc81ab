// Lower-casing: full Unicode (Unicode §3.13, default case conversion, Unicode 17.0) for texts
// people read, ASCII-only for protocol texts (DNS names, URL schemes, file extensions).
#pragma once

#include <string>
#include <string_view>

namespace nl::text {

// UnicodeData simple mappings, SpecialCasing's unconditional mappings (U+0130 becomes "i" U+0307)
// and the Final_Sigma context for U+03A3; no language tailoring. Compare results byte for byte.
// Invalid UTF-8 becomes U+FFFD.
std::u32string to_lower(std::u32string_view text);
std::string to_lower(std::string_view text);

// A-Z become a-z; every other byte stays as it is, so UTF-8 passes through unchanged.
constexpr char ascii_lowercase(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
std::string ascii_lowercase(std::string_view text);
void ascii_lowercase_in_place(std::string& text);
// Equal once both are ASCII-lower-cased (RFC 6762 §16 for DNS names, "ASCII case-insensitive" in
// the WHATWG standards).
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

}  // namespace nl::text
