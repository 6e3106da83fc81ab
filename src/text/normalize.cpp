/*
 * Brings canonically equivalent texts to one and the same sequence of code points. to_nfd replaces
 * each code point by its decomposition and then orders the combining marks by class; to_nfc starts
 * from that result and joins characters into composites again, relying on the order of the marks.
 * Hangul syllables are computed in both directions, while other characters are looked up in the
 * property tables.
 */
#include "text/normalize.h"

#include <utility>

#include "text/properties.h"
#include "text/utf8.h"

namespace nl::text {

namespace {

// Hangul syllables decompose and compose arithmetically (Unicode §3.12).
constexpr char32_t kSBase = 0xAC00;
constexpr char32_t kLBase = 0x1100;
constexpr char32_t kVBase = 0x1161;
// One below the first trailing consonant: index 0 means that there is none, and 1 to 27 are real
// ones.
constexpr char32_t kTBase = 0x11A7;
constexpr char32_t kLCount = 19;
constexpr char32_t kVCount = 21;
constexpr char32_t kTCount = 28;
constexpr char32_t kNCount = kVCount * kTCount;
constexpr char32_t kSCount = kLCount * kNCount;

void decompose_into(std::u32string& out, char32_t cp) {
  if (cp >= kSBase && cp < kSBase + kSCount) {
    // U+D55C gives s = 10588: 10588 / 588 = 18, (10588 % 588) / 28 = 0 and 10588 % 28 = 4, hence
    // U+1112, U+1161, U+11AB.
    const char32_t s = cp - kSBase;
    out.push_back(kLBase + s / kNCount);
    out.push_back(kVBase + (s % kNCount) / kTCount);
    if (s % kTCount != 0) out.push_back(kTBase + s % kTCount);
    return;
  }
  // The table holds full decompositions, so the mapping is not decomposed again.
  const std::u32string_view mapping = canonical_decomposition(cp);
  if (mapping.empty()) {
    out.push_back(cp);
  } else {
    out.append(mapping);
  }
}

char32_t compose(char32_t first, char32_t second) {
  if (first >= kLBase && first < kLBase + kLCount && second >= kVBase &&
      second < kVBase + kVCount) {
    return kSBase + ((first - kLBase) * kVCount + (second - kVBase)) * kTCount;
  }
  // A trailing consonant joins only a syllable that has none yet, that is one whose index is a
  // multiple of 28.
  if (first >= kSBase && first < kSBase + kSCount && (first - kSBase) % kTCount == 0 &&
      second > kTBase && second < kTBase + kTCount) {
    return first + (second - kTBase);
  }
  return canonical_composition(first, second);
}

}  // namespace

std::u32string to_nfd(std::u32string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (char32_t cp : text) decompose_into(out, cp);
  // Canonical ordering (UAX #15 §3.5 / Unicode §3.11): stable sort of each run of non-starters.
  for (std::size_t i = 1; i < out.size(); ++i) {
    const std::uint8_t ccc = combining_class(out[i]);
    if (ccc == 0) continue;
    // The strict comparison keeps marks of equal class in their order, and a starter stops the
    // loop because its class 0 is never greater than ccc.
    for (std::size_t j = i; j > 0 && combining_class(out[j - 1]) > ccc; --j) {
      std::swap(out[j - 1], out[j]);
    }
  }
  return out;
}

std::u32string to_nfc(std::u32string_view text) {
  const std::u32string decomposed = to_nfd(text);
  std::u32string out;
  out.reserve(decomposed.size());
  // Canonical composition (Unicode §3.11 D117): a character joins the last starter unless blocked,
  // that is unless a character between them has class 0 or a class at least its own.
  std::size_t starter = std::u32string::npos;
  int last_ccc = -1;
  for (char32_t cp : decomposed) {
    const int ccc = combining_class(cp);
    if (starter != std::u32string::npos) {
      const bool adjacent = starter + 1 == out.size();
      // After a starter and an uncomposed mark of class 220, a mark of class 230 may still join
      // the starter, while a second one of class 220 is blocked.
      if (adjacent || (last_ccc != 0 && last_ccc < ccc)) {
        if (const char32_t composite = compose(out[starter], cp); composite != 0) {
          // The character is absorbed and not appended, so last_ccc keeps describing the last
          // character that is really in out.
          out[starter] = composite;
          continue;
        }
      }
    }
    if (ccc == 0) starter = out.size();
    last_ccc = ccc;
    out.push_back(cp);
  }
  return out;
}

std::string to_nfc(std::string_view text) {
  return encode_utf8(to_nfc(decode_utf8(text)));
}

}  // namespace nl::text
