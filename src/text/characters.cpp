/*
 * Decodes UTF-8 to code points, counts or cuts them there, and encodes the result again, so that a
 * cut cannot split a multi-byte sequence.
 */
#include "text/characters.h"

#include "text/utf8.h"

namespace nl::text {

namespace {

constexpr char32_t kHorizontalEllipsis = 0x2026;

}  // namespace

std::size_t count_characters(std::string_view text) {
  return decode_utf8(text).size();
}

std::string first_characters(std::string_view text, std::size_t count) {
  const std::u32string decoded = decode_utf8(text);
  return encode_utf8(std::u32string_view(decoded).substr(0, count));
}

std::string shorten_with_ellipsis(std::string_view text, std::size_t max_characters) {
  const std::u32string decoded = decode_utf8(text);
  if (decoded.size() <= max_characters) return encode_utf8(decoded);
  // Has to come before the subtraction below: 0 - 1 would wrap to npos and keep the whole text.
  if (max_characters == 0) return {};
  std::string out = encode_utf8(std::u32string_view(decoded).substr(0, max_characters - 1));
  append_utf8(out, kHorizontalEllipsis);
  return out;
}

}  // namespace nl::text
