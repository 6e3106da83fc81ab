/*
 * Both functions decode UTF-8 to code points, test them with is_white_space and encode what is
 * kept.
 */
#include "text/whitespace.h"

#include "text/properties.h"
#include "text/utf8.h"

namespace nl::text {

// is_white_space is defined with the other property look-ups in properties.cpp.

std::string join_white_space(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pending_space = false;
  for (char32_t cp : decode_utf8(text)) {
    if (is_white_space(cp)) {
      // Leading white space finds out still empty, so no space is owed; after a trailing run no
      // character follows to write the pending one.
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out.push_back(' ');
    pending_space = false;
    append_utf8(out, cp);
  }
  return out;
}

std::string trim_white_space(std::string_view text) {
  const std::u32string decoded = decode_utf8(text);
  std::size_t begin = 0;
  std::size_t end = decoded.size();
  while (begin < end && is_white_space(decoded[begin])) ++begin;
  while (end > begin && is_white_space(decoded[end - 1])) --end;
  return encode_utf8(std::u32string_view(decoded).substr(begin, end - begin));
}

}  // namespace nl::text
