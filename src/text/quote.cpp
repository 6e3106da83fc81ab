/*
 * Turns UTF-8 text into forms fit for messages and one-line output. Each public function decodes
 * the text to code points, sends each one either to an escape helper or to append_utf8, and
 * collects the result in a new string. No state is kept between calls. Only quote escapes the
 * backslash, so in the other two a literal \n and an escaped line feed look the same.
 */
#include "text/quote.h"

#include <cstdio>

#include "text/properties.h"
#include "text/utf8.h"

namespace nl::text {

namespace {

bool is_printable(char32_t cp) {
  switch (general_category(cp)) {
    case GeneralCategory::Cc:
    case GeneralCategory::Cf:
    case GeneralCategory::Cs:
    case GeneralCategory::Co:
    case GeneralCategory::Cn:
    case GeneralCategory::Zl:
    case GeneralCategory::Zp:
      return false;
    case GeneralCategory::Zs:
      return cp == U' ';
    default:
      return true;
  }
}

void append_hex_escape(std::string& out, char32_t cp) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "\\u{%x}", static_cast<unsigned>(cp));
  out += buffer;
}

// The four characters with a short escape; false for every other one.
bool append_short_escape(std::string& out, char32_t cp) {
  switch (cp) {
    case U'\t':
      out += "\\t";
      return true;
    case U'\r':
      out += "\\r";
      return true;
    case U'\n':
      out += "\\n";
      return true;
    case U'\0':
      out += "\\0";
      return true;
    default:
      return false;
  }
}

// The Bidi_Control set of PropList.txt; it has not changed since Unicode 6.3.
bool is_bidi_control(char32_t cp) {
  return cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
         (cp >= 0x2066 && cp <= 0x2069);
}

}  // namespace

std::string quote(std::string_view text) {
  std::string out = "\"";
  out.reserve(text.size() + 2);
  for (char32_t cp : decode_utf8(text)) {
    if (cp == U'"' || cp == U'\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(cp));
    } else if (append_short_escape(out, cp)) {
    } else if (!is_printable(cp) || is_grapheme_extend(cp)) {
      append_hex_escape(out, cp);
    } else {
      append_utf8(out, cp);
    }
  }
  out.push_back('"');
  return out;
}

std::string escape_line_breaking(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t cp : decode_utf8(text)) {
    const bool breaking = cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029;
    if (!breaking) {
      append_utf8(out, cp);
    } else if (!append_short_escape(out, cp)) {
      append_hex_escape(out, cp);
    }
  }
  return out;
}

std::string escape_bidi_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t cp : decode_utf8(text)) {
    if (is_bidi_control(cp)) {
      append_hex_escape(out, cp);
    } else {
      append_utf8(out, cp);
    }
  }
  return out;
}

}  // namespace nl::text
