/*
 * Converts between Unicode labels and the ASCII form of RFC 3492. ASCII characters are written
 * first; each other character is then stored as the distance from the previous insertion, counted
 * over both code point and position, in a variable-length number of base 36 digits. Encoder and
 * decoder must change n, the position counter and bias in step, through the same adapt and
 * threshold, or the digits lose their meaning. Arithmetic is done in 32 bits and tested before it
 * can overflow.
 */
#include "text/punycode.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace nl::text {

namespace {

// RFC 3492 §5 parameter values for Punycode.
constexpr std::uint32_t kBase = 36;
constexpr std::uint32_t kTMin = 1;
constexpr std::uint32_t kTMax = 26;
constexpr std::uint32_t kSkew = 38;
constexpr std::uint32_t kDamp = 700;
constexpr std::uint32_t kInitialBias = 72;
constexpr std::uint32_t kInitialN = 0x80;
constexpr std::uint32_t kMaxInt = std::numeric_limits<std::uint32_t>::max();

// RFC 3492 §6.1.
std::uint32_t adapt(std::uint32_t delta, std::uint32_t num_points, bool first_time) {
  // The first delta is usually much larger than the later ones, so it is damped more strongly.
  delta = first_time ? delta / kDamp : delta / 2;
  delta += delta / num_points;
  std::uint32_t k = 0;
  // The limit is 35 * 26 / 2 = 455; each division by 35 stands for one more digit position.
  while (delta > ((kBase - kTMin) * kTMax) / 2) {
    delta /= kBase - kTMin;
    k += kBase;
  }
  return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
}

// Digits below the threshold end a number. It lies between 1 and 26 and grows with k once k has
// passed bias.
std::uint32_t threshold(std::uint32_t k, std::uint32_t bias) {
  if (k <= bias) return kTMin;
  if (k >= bias + kTMax) return kTMax;
  return k - bias;
}

char encode_digit(std::uint32_t d) {
  return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26));
}

// kBase for anything that is not a digit.
std::uint32_t decode_digit(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint32_t>(c - '0') + 26;
  if (c >= 'a' && c <= 'z') return static_cast<std::uint32_t>(c - 'a');
  if (c >= 'A' && c <= 'Z') return static_cast<std::uint32_t>(c - 'A');
  return kBase;
}

}  // namespace

Result<std::string> punycode_encode(std::u32string_view label) {
  std::string out;
  for (char32_t cp : label) {
    if (cp > 0x10FFFF) return make_error("not a Unicode code point");
    if (cp < 0x80) out.push_back(static_cast<char>(cp));
  }
  const std::uint32_t basic_count = static_cast<std::uint32_t>(out.size());
  if (label.size() >= kMaxInt) return make_error("label too long for Punycode");
  const auto length = static_cast<std::uint32_t>(label.size());
  // Written only after basic characters; a label without them starts directly with digits.
  if (basic_count > 0) out.push_back('-');

  std::uint32_t n = kInitialN;
  std::uint32_t delta = 0;
  std::uint32_t bias = kInitialBias;
  // RFC 3492 §6.3, with the §6.4 overflow checks.
  for (std::uint32_t handled = basic_count; handled < length;) {
    // Finds the smallest code point not handled yet. One exists, because the loop runs only while
    // handled < length.
    std::uint32_t m = kMaxInt;
    for (char32_t cp : label) {
      if (cp >= n && cp < m) m = cp;
    }
    // Divides instead of multiplying, so that the test itself cannot overflow.
    if (m - n > (kMaxInt - delta) / (handled + 1)) return make_error("Punycode overflow");
    delta += (m - n) * (handled + 1);
    n = m;
    for (char32_t cp : label) {
      if (cp < n && ++delta == 0) return make_error("Punycode overflow");
      if (cp != n) continue;
      std::uint32_t q = delta;
      // For a lone U+00FC, delta is 252 - 128 = 124. The thresholds 1, 1 and 26 give the digits
      // 19, 3 and 0, written "tda".
      for (std::uint32_t k = kBase;; k += kBase) {
        const std::uint32_t t = threshold(k, bias);
        if (q < t) break;
        out.push_back(encode_digit(t + (q - t) % (kBase - t)));
        q = (q - t) / (kBase - t);
      }
      out.push_back(encode_digit(q));
      bias = adapt(delta, handled + 1, handled == basic_count);
      delta = 0;
      ++handled;
    }
    ++delta;
    ++n;
  }
  return out;
}

Result<std::u32string> punycode_decode(std::string_view label) {
  std::u32string out;
  // RFC 3492 §6.2: everything before the last delimiter is basic and copied as it is.
  const std::size_t delimiter = label.rfind('-');
  std::size_t in = 0;
  // A delimiter at index 0 has no basic characters before it, so it is left in place and then
  // fails as an invalid digit.
  if (delimiter != std::string_view::npos && delimiter > 0) {
    for (std::size_t j = 0; j < delimiter; ++j) {
      const auto c = static_cast<unsigned char>(label[j]);
      if (c >= 0x80) return make_error("non-basic code point before the Punycode delimiter");
      out.push_back(c);
    }
    in = delimiter + 1;
  }

  std::uint32_t n = kInitialN;
  std::uint32_t i = 0;
  std::uint32_t bias = kInitialBias;
  while (in < label.size()) {
    const std::uint32_t old_i = i;
    std::uint32_t w = 1;
    for (std::uint32_t k = kBase;; k += kBase) {
      if (in >= label.size()) return make_error("truncated Punycode");
      const std::uint32_t digit = decode_digit(label[in++]);
      if (digit >= kBase) return make_error("invalid Punycode digit");
      if (digit > (kMaxInt - i) / w) return make_error("Punycode overflow");
      i += digit * w;
      const std::uint32_t t = threshold(k, bias);
      if (digit < t) break;
      // Tested only when another digit must follow, since the last digit does not use w again.
      if (w > kMaxInt / (kBase - t)) return make_error("Punycode overflow");
      w *= kBase - t;
    }
    if (out.size() >= kMaxInt - 1) return make_error("label too long for Punycode");
    const auto count = static_cast<std::uint32_t>(out.size() + 1);
    // old_i is 0 only for the first insertion, because i is at least 1 after each one.
    bias = adapt(i - old_i, count, old_i == 0);
    if (i / count > kMaxInt - n) return make_error("Punycode overflow");
    // i counts over all positions of all code points: the quotient says how far n advances, the
    // remainder where to insert. For "tda", i = 124 and count = 1 give n = 128 + 124 = 0xFC at
    // position 0.
    n += i / count;
    i %= count;
    if (n < 0x80 || n > 0x10FFFF) return make_error("Punycode decodes to an invalid code point");
    out.insert(out.begin() + i, static_cast<char32_t>(n));
    // Steps past the inserted character, so that the next distance starts behind it.
    ++i;
  }
  return out;
}

}  // namespace nl::text
