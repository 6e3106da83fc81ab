// UTF-8 and UTF-16 conversion; every invalid sequence or unpaired surrogate becomes U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace nl::text {

inline constexpr char32_t kReplacementCharacter = U'\uFFFD';

// Decodes UTF-8 per the WHATWG Encoding Standard (maximal subpart replacement).
std::u32string decode_utf8(std::string_view bytes);
std::string encode_utf8(std::u32string_view code_points);
void append_utf8(std::string& out, char32_t code_point);
bool is_valid_utf8(std::string_view bytes);
// Valid UTF-8 stays as it is; invalid sequences become U+FFFD.
std::string sanitize_utf8(std::string_view bytes);

std::u16string utf8_to_utf16(std::string_view bytes);
std::string utf16_to_utf8(std::u16string_view units);

// The same for the Windows API's wide strings (UTF-16 there; UTF-32 where wchar_t has 32 bits).
std::wstring utf8_to_wide(std::string_view bytes);
std::string wide_to_utf8(std::wstring_view units);

}  // namespace nl::text
