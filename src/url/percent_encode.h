// Percent-encoding and -decoding as the WHATWG URL Standard defines them (section 1.3,
// "Percent-encoded bytes").
#pragma once

#include <string>
#include <string_view>

namespace nl::url {

// The percent-encode sets of the Standard, as of the 2025 change that put U+005E (^) into the path
// set.
enum class EncodeSet {
  kC0Control,     // C0 controls and every code point above U+007E
  kFragment,      // C0 control set + space " < > `
  kQuery,         // C0 control set + space " # < >
  kSpecialQuery,  // query set + '
  kPath,          // query set + ? ^ ` { }
  kUserinfo,      // path set + / : ; = @ [ \ ] |
};

// Whether the byte is in the set; every byte of a non-ASCII code point's UTF-8 form is.
bool in_encode_set(unsigned char byte, EncodeSet set);

// "UTF-8 percent-encode" one code point given as its UTF-8 bytes: for valid UTF-8 input, encoding
// byte by byte is the same as encoding code point by code point, because every non-ASCII code point
// is in every set.
void append_percent_encoded(std::string& out, std::string_view utf8, EncodeSet set);

// "Percent-decode" a byte sequence: %XX with two hex digits becomes that byte, anything else stays.
std::string percent_decode(std::string_view input);

}  // namespace nl::url
