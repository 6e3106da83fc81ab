/*
 * Lower-cases text in two ways: by Unicode mapping, code point by code point with the surroundings
 * examined for capital sigma alone, and byte by byte for ASCII letters. The UTF-8 overload
 * decodes, goes through the UTF-32 one and encodes again.
 */
#include "text/case.h"

#include <algorithm>

#include "text/properties.h"
#include "text/utf8.h"

namespace nl::text {

namespace {

constexpr char32_t kCapitalSigma = 0x03A3;
constexpr char32_t kFinalSigma = 0x03C2;

// Unicode §3.13 Table 3-17, Final_Sigma: a cased letter, then case-ignorables, before C; and not
// case-ignorables, then a cased letter, after it. Cased is tested first: a character can be both.
bool is_final_sigma(std::u32string_view text, std::size_t at) {
  bool cased_before = false;
  // Both walks stop at the first character that decides: in ΟΔΟΣ the Σ has Ο before it and nothing
  // after, so it is final; a Σ standing alone is not.
  for (std::size_t i = at; i > 0; --i) {
    const char32_t cp = text[i - 1];
    if (is_cased(cp)) {
      cased_before = true;
      break;
    }
    if (!is_case_ignorable(cp)) break;
  }
  if (!cased_before) return false;
  for (std::size_t i = at + 1; i < text.size(); ++i) {
    if (is_cased(text[i])) return false;
    if (!is_case_ignorable(text[i])) break;
  }
  return true;
}

}  // namespace

std::u32string to_lower(std::u32string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char32_t cp = text[i];
    // The context comes from the source, not from out, whose positions drift once a mapping gives
    // two code points, as for U+0130.
    if (cp == kCapitalSigma && is_final_sigma(text, i)) {
      out.push_back(kFinalSigma);
      continue;
    }
    const std::u32string_view mapping = lowercase_mapping(cp);
    if (mapping.empty()) {
      out.push_back(cp);
    } else {
      out.append(mapping);
    }
  }
  return out;
}

std::string to_lower(std::string_view text) {
  return encode_utf8(to_lower(decode_utf8(text)));
}

std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  ascii_lowercase_in_place(out);
  return out;
}

void ascii_lowercase_in_place(std::string& text) {
  for (char& c : text) c = ascii_lowercase(c);
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(
      a, b, [](char x, char y) { return ascii_lowercase(x) == ascii_lowercase(y); });
}

}  // namespace nl::text
