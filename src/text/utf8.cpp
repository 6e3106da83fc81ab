/*
 * Converts between UTF-8, UTF-16, UTF-32 and wide strings and replaces what is malformed. Reading
 * UTF-8 goes through decode_each, which hands each code point or an invalid mark to a callback;
 * the callers differ only in what they do with it. Writing UTF-8 goes through append_utf8, which
 * itself replaces surrogates and values above U+10FFFF. Conversions therefore do not fail on bad
 * input but yield U+FFFD, and is_valid_utf8 tells whether any would be needed.
 */
#include "text/utf8.h"

#include <cstdint>

namespace nl::text {

namespace {

constexpr bool is_surrogate(char32_t cp) {
  return cp >= 0xD800 && cp <= 0xDFFF;
}

// What decode_each reports for an invalid sequence; callers write U+FFFD for it.
constexpr char32_t kInvalid = 0xFFFFFFFF;

// The WHATWG Encoding Standard's UTF-8 decoder: a byte outside the expected range ends the sequence
// (one U+FFFD for the maximal subpart seen so far) and is then looked at again as a new start.
template <typename Sink>
void decode_each(std::string_view bytes, Sink&& sink) {
  // needed is the number of continuation bytes the lead byte asks for, seen how many have come.
  // lower and upper bound the next byte and differ from 0x80 to 0xBF only directly after certain
  // lead bytes.
  char32_t code_point = 0;
  int needed = 0;
  int seen = 0;
  unsigned lower = 0x80;
  unsigned upper = 0xBF;
  for (std::size_t i = 0; i < bytes.size();) {
    const unsigned byte = static_cast<unsigned char>(bytes[i]);
    if (needed == 0) {
      ++i;
      if (byte <= 0x7F) {
        sink(static_cast<char32_t>(byte));
      } else if (byte >= 0xC2 && byte <= 0xDF) {
        needed = 1;
        code_point = byte & 0x1F;
      } else if (byte >= 0xE0 && byte <= 0xEF) {
        // These bounds shut out overlong forms after 0xE0 and surrogates after 0xED.
        if (byte == 0xE0) lower = 0xA0;
        if (byte == 0xED) upper = 0x9F;
        needed = 2;
        code_point = byte & 0x0F;
      } else if (byte >= 0xF0 && byte <= 0xF4) {
        // Likewise, 0xF0 must not start an overlong form, and 0xF4 must not go beyond U+10FFFF.
        if (byte == 0xF0) lower = 0x90;
        if (byte == 0xF4) upper = 0x8F;
        needed = 3;
        code_point = byte & 0x07;
      } else {
        // Stray continuation bytes, 0xC0, 0xC1 and 0xF5 to 0xFF cannot start a sequence.
        sink(kInvalid);
      }
      continue;
    }
    if (byte < lower || byte > upper) {
      // Not consumed: the byte starts the next sequence.
      code_point = 0;
      // i stays where it is, and needed = 0 makes the next round read the byte as a start, so the
      // loop still advances. E2 82 41 gives one invalid mark and then "A".
      needed = seen = 0;
      lower = 0x80;
      upper = 0xBF;
      sink(kInvalid);
      continue;
    }
    ++i;
    lower = 0x80;
    upper = 0xBF;
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    code_point = (code_point << 6) | (byte & 0x3F);
    if (++seen == needed) {
      sink(code_point);
      code_point = 0;
      needed = seen = 0;
    }
  }
  // The input ended inside a sequence, which counts as one invalid sequence.
  if (needed != 0) sink(kInvalid);
}

}  // namespace

std::u32string decode_utf8(std::string_view bytes) {
  std::u32string out;
  // Enough for any input, since each code point or invalid mark uses up at least one byte.
  out.reserve(bytes.size());
  decode_each(bytes,
              [&out](char32_t cp) { out.push_back(cp == kInvalid ? kReplacementCharacter : cp); });
  return out;
}

void append_utf8(std::string& out, char32_t code_point) {
  // Replaced before the length is chosen, so the branches below see only values that UTF-8 can
  // hold.
  if (code_point > 0x10FFFF || is_surrogate(code_point)) code_point = kReplacementCharacter;
  const auto cp = static_cast<std::uint32_t>(code_point);
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string encode_utf8(std::u32string_view code_points) {
  std::string out;
  out.reserve(code_points.size());
  for (char32_t cp : code_points) append_utf8(out, cp);
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  bool valid = true;
  // Compares with the internal mark and not with U+FFFD, so a properly encoded U+FFFD counts as
  // valid.
  decode_each(bytes, [&valid](char32_t cp) { valid = valid && cp != kInvalid; });
  return valid;
}

std::string sanitize_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  // The output can outgrow the input, because one bad byte becomes the three bytes of U+FFFD; the
  // string then grows beyond this reserve.
  out.reserve(bytes.size() + 8);
  decode_each(bytes, [&out](char32_t cp) {
    append_utf8(out, cp == kInvalid ? kReplacementCharacter : cp);
  });
  return out;
}

std::u16string utf8_to_utf16(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size());
  decode_each(bytes, [&out](char32_t cp) {
    if (cp == kInvalid) {
      out.push_back(static_cast<char16_t>(kReplacementCharacter));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char16_t>(cp));
    } else {
      // U+1F600 leaves 0xF600, whose upper ten bits give 0xD83D and whose lower ten bits give
      // 0xDE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    }
  });
  return out;
}

std::string utf16_to_utf8(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char32_t unit = units[i];
    // Only a high surrogate directly followed by a low one forms a pair; the bound is tested
    // before the next unit is read.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      // The low surrogate has been used up together with the high one.
      ++i;
    } else {
      // A lone surrogate becomes U+FFFD inside append_utf8.
      append_utf8(out, unit);
    }
  }
  return out;
}

std::wstring utf8_to_wide(std::string_view bytes) {
  // The size of wchar_t depends on the platform: two bytes hold UTF-16 units, as on Windows, and
  // otherwise each element takes a whole code point.
  if constexpr (sizeof(wchar_t) == sizeof(char16_t)) {
    const std::u16string units = utf8_to_utf16(bytes);
    return std::wstring(units.begin(), units.end());
  } else {
    const std::u32string code_points = decode_utf8(bytes);
    return std::wstring(code_points.begin(), code_points.end());
  }
}

std::string wide_to_utf8(std::wstring_view units) {
  if constexpr (sizeof(wchar_t) == sizeof(char16_t)) {
    return utf16_to_utf8(std::u16string(units.begin(), units.end()));
  } else {
    // Elements that are surrogates or lie above U+10FFFF become U+FFFD here, since no pairs are
    // joined in this branch.
    return encode_utf8(std::u32string(units.begin(), units.end()));
  }
}

}  // namespace nl::text
