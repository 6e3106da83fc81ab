/*
 * Escapes and unescapes URL text one byte at a time. in_encode_set decides whether a byte must be
 * escaped in a given part of the URL, append_percent_encoded asks it for each byte, and
 * percent_decode turns escapes back into bytes. '%' belongs to no set, so encoding leaves existing
 * escapes as they are.
 */
#include "url/percent_encode.h"

#include "text/hex.h"

namespace nl::url {
namespace {}  // namespace

bool in_encode_set(unsigned char byte, EncodeSet set) {
  // C0 control percent-encode set: C0 controls and code points greater than U+007E.
  if (byte < 0x20 || byte > 0x7E) return true;
  const char c = static_cast<char>(byte);
  switch (set) {
    case EncodeSet::kC0Control:
      return false;
    case EncodeSet::kFragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::kQuery:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::kSpecialQuery:
      return in_encode_set(byte, EncodeSet::kQuery) || c == '\'';
    case EncodeSet::kPath:
      return in_encode_set(byte, EncodeSet::kQuery) || c == '?' || c == '^' || c == '`' ||
             c == '{' || c == '}';
    case EncodeSet::kUserinfo:
      // The range from '[' to ']' also takes in the backslash between them.
      return in_encode_set(byte, EncodeSet::kPath) || c == '/' || c == ':' || c == ';' ||
             c == '=' || c == '@' || (c >= '[' && c <= ']') || c == '|';
  }
  return true;
}

void append_percent_encoded(std::string& out, std::string_view utf8, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char c : utf8) {
    const auto byte = static_cast<unsigned char>(c);
    if (in_encode_set(byte, set)) {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    } else {
      out += c;
    }
  }
}

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (input[i] == '%' && i + 2 < input.size() && text::is_ascii_hex_digit(input[i + 1]) &&
        text::is_ascii_hex_digit(input[i + 2])) {
      out += static_cast<char>(text::hex_digit_value(input[i + 1]) * 16 +
                               text::hex_digit_value(input[i + 2]));
      // With the loop's own step this passes the whole escape, so a decoded byte is not read
      // again: %2541 becomes %41, not A.
      i += 2;
    } else {
      out += input[i];
    }
  }
  return out;
}

}  // namespace nl::url
