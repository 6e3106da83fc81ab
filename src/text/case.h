// Full Unicode lower-casing (Unicode §3.13, default case conversion, Unicode 17.0).
#pragma once

#include <string>
#include <string_view>

namespace nl::text {

// UnicodeData simple mappings, SpecialCasing's unconditional mappings (U+0130 becomes "i" U+0307)
// and the Final_Sigma context for U+03A3; no language tailoring. Compare results byte for byte.
// Invalid UTF-8 becomes U+FFFD.
std::u32string to_lower(std::u32string_view text);
std::string to_lower(std::string_view text);

}  // namespace nl::text
