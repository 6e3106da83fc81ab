// Unicode normalization forms D and C (UAX #15), Unicode 17.0.
#pragma once

#include <string>
#include <string_view>

namespace nl::text {

std::u32string to_nfd(std::u32string_view text);
std::u32string to_nfc(std::u32string_view text);
// UTF-8 in and out; invalid sequences become U+FFFD first.
std::string to_nfc(std::string_view text);

}  // namespace nl::text
