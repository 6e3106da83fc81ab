// Punycode (RFC 3492) for IDNA labels, without the "xn--" prefix.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace nl::text {

// Fails only when the label is too long for 32-bit arithmetic (RFC 3492 §6.4 overflow handling).
Result<std::string> punycode_encode(std::u32string_view label);
// Fails on a non-basic code point, a bad digit, a truncated number, overflow or a result above
// U+10FFFF.
Result<std::u32string> punycode_decode(std::string_view label);

}  // namespace nl::text
