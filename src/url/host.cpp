#include "url/host.h"

#include <optional>

#include "text/case.h"
#include "text/hex.h"
#include "text/idna.h"
#include "text/utf8.h"
#include "url/percent_encode.h"

namespace nl::url {
namespace {

// Anything above this is out of range for every IPv4 part; larger values are clamped to it.
constexpr std::uint64_t kIpv4NumberCap = std::uint64_t{1} << 33;

bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}

// Forbidden domain code point: a forbidden host code point, a C0 control, U+0025 (%) or U+007F
// DELETE.
bool is_forbidden_domain_code_point(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (byte <= 0x1F || byte == 0x7F) return true;
  switch (c) {
    case ' ':
    case '#':
    case '%':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

struct Ipv4Number {
  std::uint64_t value;  // clamped to kIpv4NumberCap
  bool validation_error;
};

// "IPv4 number parser": decimal, 0x/0X hex or 0-prefixed octal; "0x" alone is zero.
std::optional<Ipv4Number> parse_ipv4_number(std::string_view input) {
  // 1. An empty input is failure.
  if (input.empty()) return std::nullopt;
  bool validation_error = false;
  int radix = 10;
  // 4-5. A "0x"/"0X" prefix selects hex, a leading "0" octal.
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    validation_error = true;
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    validation_error = true;
    radix = 8;
  }
  // 6. Nothing left: zero.
  if (input.empty()) return Ipv4Number{0, true};
  // 7-8. Every code point must be a radix-R digit.
  std::uint64_t value = 0;
  for (const char c : input) {
    int digit = -1;
    if (radix == 16 && text::is_ascii_hex_digit(c)) digit = text::hex_digit_value(c);
    if (radix == 10 && is_ascii_digit(c)) digit = c - '0';
    if (radix == 8 && c >= '0' && c <= '7') digit = c - '0';
    if (digit < 0) return std::nullopt;
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
    if (value > kIpv4NumberCap) value = kIpv4NumberCap;
  }
  return Ipv4Number{value, validation_error};
}

// The host's code points split on '.', keeping empty items ("strictly split").
template <typename Fn>
void for_each_dot_part(std::string_view input, Fn&& fn) {
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = input.find('.', start);
    if (dot == std::string_view::npos) {
      fn(input.substr(start));
      return;
    }
    fn(input.substr(start, dot - start));
    start = dot + 1;
  }
}

}  // namespace

bool ends_in_a_number(std::string_view domain) {
  // 1-2. Split on '.'; a final empty part is dropped unless it is the only one.
  if (!domain.empty() && domain.back() == '.') {
    if (domain.size() == 1) return false;
    domain.remove_suffix(1);
  }
  // 3. The last part.
  const std::size_t dot = domain.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? domain : domain.substr(dot + 1);
  // 4. All ASCII digits (and not empty): a number.
  if (!last.empty()) {
    bool all_digits = true;
    for (const char c : last) all_digits = all_digits && is_ascii_digit(c);
    if (all_digits) return true;
  }
  // 5. Otherwise a number when the IPv4 number parser accepts it (hex such as "0x1f", or "0x").
  return parse_ipv4_number(last).has_value();
}

Result<std::uint32_t> parse_ipv4(std::string_view input) {
  // 1-2. Strictly split on '.'; one trailing empty part is dropped when there are others.
  if (!input.empty() && input.back() == '.' && input.size() > 1) input.remove_suffix(1);
  // 3-6. At most four parts, each an IPv4 number.
  std::uint64_t numbers[4] = {};
  std::size_t count = 0;
  bool failed = false;
  for_each_dot_part(input, [&](std::string_view part) {
    if (failed) return;
    if (count == 4) {
      failed = true;
      return;
    }
    const auto number = parse_ipv4_number(part);
    if (!number) {
      failed = true;
      return;
    }
    numbers[count++] = number->value;
  });
  if (failed) return make_error(std::string(kErrorInvalidIpv4));
  // 7. Every part but the last must fit in a byte.
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return make_error(std::string(kErrorInvalidIpv4));
  }
  // 8. The last part fills the remaining bytes: it must be below 256^(5 - count).
  const std::uint64_t last = numbers[count - 1];
  if (last >= (std::uint64_t{1} << (8 * (5 - count)))) {
    return make_error(std::string(kErrorInvalidIpv4));
  }
  // 9-12. Earlier parts are the leading bytes.
  std::uint64_t ipv4 = last;
  for (std::size_t i = 0; i + 1 < count; ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(ipv4);
}

namespace {

// IPv6 parser step 6.5: the dotted IPv4 address that ends `input` fills the two pieces from
// `piece_index` on. Gives the piece index after them, or nothing when it is no such address.
std::optional<std::size_t> parse_embedded_ipv4(std::string_view input, Ipv6Address& address,
                                               std::size_t piece_index) {
  std::size_t pointer = 0;
  const auto eof = [&] { return pointer >= input.size(); };
  if (piece_index > 6) return std::nullopt;
  int numbers_seen = 0;
  while (!eof()) {
    std::optional<std::uint32_t> ipv4_piece;
    if (numbers_seen > 0) {
      if (input[pointer] == '.' && numbers_seen < 4) {
        ++pointer;
      } else {
        return std::nullopt;
      }
    }
    if (eof() || !is_ascii_digit(input[pointer])) return std::nullopt;
    while (!eof() && is_ascii_digit(input[pointer])) {
      const auto number = static_cast<std::uint32_t>(input[pointer] - '0');
      if (!ipv4_piece) {
        ipv4_piece = number;
      } else if (*ipv4_piece == 0) {
        return std::nullopt;
      } else {
        ipv4_piece = *ipv4_piece * 10 + number;
      }
      if (*ipv4_piece > 255) return std::nullopt;
      ++pointer;
    }
    address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
    ++numbers_seen;
    if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
  }
  if (numbers_seen != 4) return std::nullopt;
  return piece_index;
}

}  // namespace

Result<Ipv6Address> parse_ipv6(std::string_view input) {
  const auto fail = [] { return make_error(std::string(kErrorInvalidIpv6)); };
  Ipv6Address address{};
  std::size_t piece_index = 0;
  std::optional<std::size_t> compress;
  std::size_t pointer = 0;
  const auto at = [&](std::size_t i) { return i < input.size() ? input[i] : '\0'; };
  const auto eof = [&] { return pointer >= input.size(); };

  // 5. A leading ':' must be "::".
  if (at(pointer) == ':') {
    if (at(pointer + 1) != ':') return fail();
    pointer += 2;
    compress = ++piece_index;
  }
  // 6. Pieces.
  while (!eof()) {
    if (piece_index == 8) return fail();
    if (input[pointer] == ':') {
      if (compress) return fail();
      ++pointer;
      compress = ++piece_index;
      continue;
    }
    std::uint32_t value = 0;
    std::size_t length = 0;
    while (length < 4 && !eof() && text::is_ascii_hex_digit(input[pointer])) {
      value = value * 0x10 + static_cast<std::uint32_t>(text::hex_digit_value(input[pointer]));
      ++pointer;
      ++length;
    }
    if (!eof() && input[pointer] == '.') {
      // 6.5. An embedded IPv4 address fills the last two pieces.
      if (length == 0) return fail();
      pointer -= length;
      const auto filled = parse_embedded_ipv4(input.substr(pointer), address, piece_index);
      if (!filled) return fail();
      piece_index = *filled;
      break;
    }
    if (!eof() && input[pointer] == ':') {
      // 6.6. A ':' must be followed by something.
      ++pointer;
      if (eof()) return fail();
    } else if (!eof()) {
      // 6.7. Anything else is an invalid code point.
      return fail();
    }
    address[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  // 7. Move the pieces after "::" to the end.
  if (compress) {
    std::size_t swaps = piece_index - *compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[*compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    // 8. Without "::" all eight pieces are needed.
    return fail();
  }
  return address;
}

std::string serialize_ipv4(std::uint32_t address) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift != 0) out += '.';
  }
  return out;
}

std::string serialize_ipv6(const Ipv6Address& address) {
  // 2. The first longest run of zero pieces, if longer than one, is compressed.
  std::optional<std::size_t> compress;
  std::size_t best_length = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < 8 && address[end] == 0) ++end;
    if (end - i > best_length) {
      best_length = end - i;
      compress = i;
    }
    i = end;
  }
  // 4. Pieces in shortest lower-case hex, separated by ':'.
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  bool ignore0 = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (compress == i) {
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    const std::uint16_t piece = address[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const int digit = (piece >> shift) & 0xF;
      if (digit != 0 || started || shift == 0) {
        out += kHex[digit];
        started = true;
      }
    }
    if (i != 7) out += ':';
  }
  return out;
}

Result<std::string> domain_to_ascii(std::string_view domain) {
  std::string result;
  bool ascii = true;
  for (const char c : domain) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) {
    // 1. beStrict is false and the domain is ASCII: only ASCII-lowercase it.
    result = text::ascii_lowercase(domain);
  } else {
    // 1. Otherwise UTS #46 ToASCII with the Standard's flags; its failure is ours.
    auto converted = text::domain_to_ascii(domain);
    if (!converted) return make_error(std::string(kErrorInvalidDomainName));
    result = std::move(converted.value());
  }
  // 2. An empty result or one with a forbidden domain code point is failure.
  if (result.empty()) return make_error(std::string(kErrorEmptyHost));
  for (const char c : result) {
    if (is_forbidden_domain_code_point(c)) {
      return make_error(std::string(kErrorInvalidDomainCharacter));
    }
  }
  return result;
}

Result<std::string> parse_host(std::string_view input) {
  // 1. A bracketed host is an IPv6 address; the closing bracket must be last.
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return make_error(std::string(kErrorInvalidIpv6));
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return address.error();
    return "[" + serialize_ipv6(*address) + "]";
  }
  // 4. UTF-8 decode without BOM of the percent-decoded input: invalid sequences become U+FFFD.
  const std::string domain = text::sanitize_utf8(percent_decode(input));
  // 5-6. Domain to ASCII.
  auto ascii_domain = domain_to_ascii(domain);
  if (!ascii_domain) return ascii_domain;
  // 7. A domain that ends in a number must be an IPv4 address.
  if (ends_in_a_number(*ascii_domain)) {
    const auto ipv4 = parse_ipv4(*ascii_domain);
    if (!ipv4) return ipv4.error();
    return serialize_ipv4(*ipv4);
  }
  // 8. Otherwise the domain itself.
  return ascii_domain;
}

}  // namespace nl::url
