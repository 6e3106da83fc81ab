/*
 * Turns a Unicode domain into its ASCII form by way of a list of labels. domain_to_ascii maps each
 * code point, normalizes the whole string, splits it at full stops, replaces "xn--" labels by what
 * they decode to and validates the labels. They stay decoded until the end, because the
 * right-to-left check has to see the whole domain before any label is encoded again. The first
 * check that fails ends the work with an error, and no partial result is returned.
 */
#include "text/idna.h"

#include <cstdio>
#include <vector>

#include "text/normalize.h"
#include "text/properties.h"
#include "text/punycode.h"
#include "text/utf8.h"

namespace nl::text {

namespace {

constexpr char32_t kZeroWidthNonJoiner = 0x200C;
constexpr char32_t kZeroWidthJoiner = 0x200D;
constexpr std::uint8_t kVirama = 9;

// The longest output, "U+" with eight hex digits and the terminator, takes 11 bytes and fits the
// buffer. Short values are padded, so 0xAD prints as U+00AD.
std::string code_point_name(char32_t cp) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "U+%04X", static_cast<unsigned>(cp));
  return buffer;
}

bool is_ascii(std::u32string_view label) {
  for (char32_t cp : label) {
    if (cp >= 0x80) return false;
  }
  return true;
}

// Compares with the lower-case prefix only; in domain_to_ascii the mapping step has already
// lower-cased an "XN--". substr clamps, so a label of fewer than four characters is simply
// unequal.
bool starts_with_ace_prefix(std::u32string_view label) {
  return label.substr(0, 4) == U"xn--";
}

// RFC 5892 Appendix A.1 and A.2 (CONTEXTJ), as UTS #46 CheckJoiners asks.
bool joiner_allowed(std::u32string_view label, std::size_t at) {
  // A virama directly before the joiner permits either joiner, whatever follows it.
  if (at > 0 && combining_class(label[at - 1]) == kVirama) return true;
  // The zero width joiner has no second rule, so the code below deals with U+200C alone.
  if (label[at] == kZeroWidthJoiner) return false;
  // (Joining_Type:{L,D})(Joining_Type:T)*\u200C(Joining_Type:T)*(Joining_Type:{R,D})
  std::size_t before = at;
  while (before > 0 && joining_type(label[before - 1]) == JoiningType::T) --before;
  // Only transparent characters, or none, stand before the joiner, so nothing can connect from the
  // left. The scan to the right ends the same way at the end of the label.
  if (before == 0) return false;
  const JoiningType left = joining_type(label[before - 1]);
  if (left != JoiningType::L && left != JoiningType::D) return false;
  std::size_t after = at + 1;
  while (after < label.size() && joining_type(label[after]) == JoiningType::T) ++after;
  if (after == label.size()) return false;
  const JoiningType right = joining_type(label[after]);
  return right == JoiningType::R || right == JoiningType::D;
}

// One character of these classes puts the whole domain under the Bidi Rule. EN is not among them,
// so European digits alone do not.
bool is_rtl(BidiClass c) {
  return c == BidiClass::R || c == BidiClass::AL || c == BidiClass::AN;
}

// RFC 5893 §2, the six conditions of the Bidi Rule; empty labels (the root) are not checked.
Result<Ok> check_bidi_label(std::u32string_view label) {
  if (label.empty()) return Ok{};
  const BidiClass first = bidi_class(label[0]);
  if (first != BidiClass::L && first != BidiClass::R && first != BidiClass::AL) {
    return make_error(
        "a label of a right-to-left domain does not start with a letter (RFC 5893 rule 1)");
  }
  // The first character alone fixes the direction; all later conditions depend on it.
  const bool rtl = first != BidiClass::L;
  bool has_en = false;
  bool has_an = false;
  for (char32_t cp : label) {
    const BidiClass c = bidi_class(cp);
    has_en = has_en || c == BidiClass::EN;
    has_an = has_an || c == BidiClass::AN;
    bool allowed = false;
    switch (c) {
      case BidiClass::EN:
      case BidiClass::ES:
      case BidiClass::CS:
      case BidiClass::ET:
      case BidiClass::ON:
      case BidiClass::BN:
      case BidiClass::NSM:
        allowed = true;
        break;
      case BidiClass::R:
      case BidiClass::AL:
      case BidiClass::AN:
        allowed = rtl;
        break;
      case BidiClass::L:
        allowed = !rtl;
        break;
      // A class not listed above is refused in both directions.
      default:
        break;
    }
    if (!allowed) {
      return make_error(
          rtl ? "a right-to-left label holds " + code_point_name(cp) + " (RFC 5893 rule 2)"
              : "a left-to-right label holds " + code_point_name(cp) + " (RFC 5893 rule 5)");
    }
  }
  // Skips trailing nonspacing marks, so that the end conditions look at the character the marks
  // sit on. The loop may stop at index 0, which is fine because the first character was limited to
  // L, R or AL above.
  std::size_t last = label.size() - 1;
  while (last > 0 && bidi_class(label[last]) == BidiClass::NSM) --last;
  const BidiClass end = bidi_class(label[last]);
  if (rtl) {
    if (end != BidiClass::R && end != BidiClass::AL && end != BidiClass::EN &&
        end != BidiClass::AN) {
      return make_error("a right-to-left label ends wrongly (RFC 5893 rule 3)");
    }
    if (has_en && has_an)
      return make_error("a right-to-left label mixes digit kinds (RFC 5893 rule 4)");
  } else if (end != BidiClass::L && end != BidiClass::EN) {
    return make_error("a left-to-right label ends wrongly (RFC 5893 rule 6)");
  }
  return Ok{};
}

// UTS #46 §4.1, Validity Criteria, for Nontransitional Processing with CheckHyphens=false and
// CheckJoiners=true; CheckBidi needs the whole domain and is done by the caller.
Result<Ok> check_label(std::u32string_view label) {
  // Matters for labels decoded from Punycode, which did not pass through the caller's
  // normalization.
  if (to_nfc(label) != label) return make_error("a label is not in Normalization Form C");
  // Decoding happens once per label, so a result that carries the prefix again is refused instead
  // of being decoded a second time.
  if (starts_with_ace_prefix(label)) return make_error("a decoded label starts with \"xn--\"");
  if (!label.empty() && is_mark(label[0])) {
    return make_error("a label starts with the combining mark " + code_point_name(label[0]));
  }
  for (std::size_t i = 0; i < label.size(); ++i) {
    const char32_t cp = label[i];
    if (cp == U'.') return make_error("a decoded label holds a full stop");
    const IdnaStatus status = idna_entry(cp).status;
    // Mapped and ignored code points fail here too: mapping is over by now, so a code point that
    // would still change can come from Punycode, for example a label that decodes to an upper-case
    // letter.
    if (status != IdnaStatus::valid && status != IdnaStatus::deviation) {
      return make_error("code point " + code_point_name(cp) + " is not valid in a domain name");
    }
    if ((cp == kZeroWidthNonJoiner || cp == kZeroWidthJoiner) && !joiner_allowed(label, i)) {
      return make_error(code_point_name(cp) + " is not allowed in its context (CheckJoiners)");
    }
  }
  return Ok{};
}

// N full stops give N + 1 labels, empty ones included: "a..b" gives "a", "" and "b", and "a."
// gives "a" and "". Joining the labels with full stops therefore restores a trailing root dot.
std::vector<std::u32string> split_labels(std::u32string_view domain) {
  std::vector<std::u32string> labels;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = domain.find(U'.', start);
    labels.emplace_back(domain.substr(start, dot == std::u32string_view::npos ? dot : dot - start));
    if (dot == std::u32string_view::npos) return labels;
    start = dot + 1;
  }
}

}  // namespace

Result<std::string> domain_to_ascii(std::string_view domain) {
  // UTS #46 §4 Processing, step 1: map. Transitional_Processing is off, so deviations stay.
  std::u32string mapped;
  // Invalid UTF-8 arrives as U+FFFD, which UTS #46 disallows, so malformed input ends in an error.
  for (char32_t cp : decode_utf8(domain)) {
    const IdnaEntry entry = idna_entry(cp);
    switch (entry.status) {
      case IdnaStatus::valid:
      case IdnaStatus::deviation:
        mapped.push_back(cp);
        break;
      case IdnaStatus::mapped:
        mapped.append(entry.mapping);
        break;
      // Ignored code points, such as the soft hyphen U+00AD, vanish from the domain.
      case IdnaStatus::ignored:
        break;
      case IdnaStatus::disallowed:
        return make_error("code point " + code_point_name(cp) + " is disallowed in a domain name");
    }
  }

  // Steps 2 to 4: normalize, break into labels, convert and validate. Statuses are checked on the
  // normalized labels, since NFC can turn a valid sequence into a code point of another status.
  std::vector<std::u32string> labels = split_labels(to_nfc(mapped));
  for (std::u32string& label : labels) {
    if (starts_with_ace_prefix(label)) {
      if (!is_ascii(label)) return make_error("a Punycode label holds non-ASCII code points");
      // Drops the four prefix characters. The ASCII check before makes the narrowing to char
      // lossless.
      auto decoded = punycode_decode(std::string(label.begin() + 4, label.end()));
      if (!decoded) return make_error("invalid Punycode label: " + decoded.error().message);
      // Such a label has a plain spelling already: "xn--abc-" would decode to "abc" and give one
      // name two forms.
      if (decoded->empty() || is_ascii(*decoded)) {
        return make_error("a Punycode label decodes to nothing or to ASCII only");
      }
      // From here on the label is validated like one that was written in Unicode.
      label = std::move(*decoded);
    }
    if (auto valid = check_label(label); !valid) return valid.error();
  }

  // CheckBidi applies to every label once any label holds a right-to-left character (RFC 5893
  // §1.4).
  bool bidi_domain = false;
  // Needs its own pass after all labels are decoded, since a right-to-left character in the last
  // label also binds the earlier ones.
  for (const auto& label : labels) {
    for (char32_t cp : label) bidi_domain = bidi_domain || is_rtl(bidi_class(cp));
  }
  if (bidi_domain) {
    for (const auto& label : labels) {
      if (auto valid = check_bidi_label(label); !valid) return valid.error();
    }
  }

  // ToASCII (UTS #46 §4.2): labels with non-ASCII code points become "xn--" and their Punycode.
  std::string out;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (i > 0) out.push_back('.');
    // ASCII labels, the empty one included, are copied as they are: "bücher.example" becomes
    // "xn--bcher-kva.example".
    if (is_ascii(labels[i])) {
      for (char32_t cp : labels[i]) out.push_back(static_cast<char>(cp));
      continue;
    }
    auto encoded = punycode_encode(labels[i]);
    if (!encoded) return encoded.error();
    out += "xn--";
    out += *encoded;
  }
  return out;
}

}  // namespace nl::text
