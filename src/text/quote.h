// Quoted rendering of a text for messages, and an escape-only variant for one-line output.
#pragma once

#include <string>
#include <string_view>

namespace nl::text {

// A double quote, the text, a double quote. Inside, `"` and `\` get a backslash before them; tab,
// CR, LF and NUL become \t, \r, \n and \0; any other non-printable character (general category Cc,
// Cf, Cs, Co, Cn, Zl, Zp, or Zs other than U+0020) and any Grapheme_Extend character becomes
// \u{hex} (lowercase hexadecimal, no leading zeros). Invalid UTF-8 is shown as U+FFFD.
// (Not named "quoted": std::quoted would win by argument-dependent lookup on std::string.)
std::string quote(std::string_view text);

// Writes only the characters that could break a line or a terminal in the quoted rendering's escape
// form: C0 controls (tab, CR, LF and NUL as \t, \r, \n, \0), DEL, C1 controls, U+2028 and U+2029.
// Everything else, backslashes and quotes included, stays as it is; no quotes around. Invalid UTF-8
// becomes U+FFFD.
std::string escape_line_breaking(std::string_view text);

// Writes the characters with the Unicode property Bidi_Control (U+061C, U+200E, U+200F,
// U+202A-U+202E, U+2066-U+2069) in the escape form above, so that a text cannot reorder what is
// shown around it; right-to-left letters themselves stay. Invalid UTF-8 becomes U+FFFD.
std::string escape_bidi_controls(std::string_view text);

}  // namespace nl::text
