// Address text for tests: dotted quads and RFC 4291 §2.2 text, with a numeric zone.
#include "support/ip_address.h"

#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "text/hex.h"

namespace nl::net::testing {
namespace {

// One decimal octet without leading zeros ("010" is octal to some parsers, so it is refused).
std::optional<std::uint8_t> parse_octet(std::string_view text) {
  // Three digits at most also keep the value at 999 or below, so the sum cannot overflow before
  // the range check. "0" passes, "00" does not.
  if (text.empty() || text.size() > 3 || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 255) return std::nullopt;
  return static_cast<std::uint8_t>(value);
}

std::optional<std::array<std::uint8_t, 4>> parse_v4(std::string_view text) {
  std::array<std::uint8_t, 4> octets{};
  for (std::size_t i = 0; i < 4; ++i) {
    auto dot = text.find('.');
    // The first three passes need a dot and the fourth must have none: "1.2.3" fails on the third
    // pass, "1.2.3.4.5" on the fourth.
    if ((i < 3) != (dot != std::string_view::npos)) return std::nullopt;
    auto octet = parse_octet(text.substr(0, dot));
    if (!octet) return std::nullopt;
    octets[i] = *octet;
    text = i < 3 ? text.substr(dot + 1) : std::string_view{};
  }
  return octets;
}

// Groups of one side of "::": "1:2:3" or "1:2:1.2.3.4" (a dotted quad only at the very end).
bool parse_groups(std::string_view text, bool may_end_in_v4, std::vector<std::uint16_t>& groups) {
  // Nothing on one side of "::" is valid, as before the gap in "::1". For an address without "::"
  // the caller's count of 8 refuses it.
  if (text.empty()) return true;
  while (true) {
    auto colon = text.find(':');
    std::string_view field = text.substr(0, colon);
    if (colon == std::string_view::npos && may_end_in_v4 &&
        field.find('.') != std::string_view::npos) {
      auto v4 = parse_v4(field);
      if (!v4) return false;
      groups.push_back(static_cast<std::uint16_t>((*v4)[0] << 8 | (*v4)[1]));
      groups.push_back(static_cast<std::uint16_t>((*v4)[2] << 8 | (*v4)[3]));
      return true;
    }
    // An empty field comes from a stray single colon, as in "1:" or ":1". Four hex digits are the
    // most that fit a 16-bit group.
    if (field.empty() || field.size() > 4) return false;
    unsigned value = 0;
    for (char c : field) {
      int digit = text::hex_digit_value(c);
      if (digit < 0) return false;
      value = value << 4 | static_cast<unsigned>(digit);
    }
    groups.push_back(static_cast<std::uint16_t>(value));
    if (groups.size() > 8) return false;
    if (colon == std::string_view::npos) return true;
    text = text.substr(colon + 1);
  }
}

std::optional<std::array<std::uint8_t, 16>> parse_v6(std::string_view text) {
  std::vector<std::uint16_t> head;
  std::vector<std::uint16_t> tail;
  auto gap = text.find("::");
  if (gap == std::string_view::npos) {
    if (!parse_groups(text, true, head) || head.size() != 8) return std::nullopt;
  } else {
    std::string_view after = text.substr(gap + 2);
    // A second "::" would leave the length of each gap open, so "1::2::3" is refused.
    if (after.find("::") != std::string_view::npos) return std::nullopt;
    // "::" stands for at least one group of zeros (RFC 4291 §2.2 item 2).
    if (!parse_groups(text.substr(0, gap), false, head) || !parse_groups(after, true, tail) ||
        head.size() + tail.size() > 7) {
      return std::nullopt;
    }
  }
  // Starts as all zeros, so the groups that "::" stands for need no writing.
  std::array<std::uint8_t, 16> bytes{};
  auto put = [&bytes](std::size_t group, std::uint16_t value) {
    bytes[2 * group] = static_cast<std::uint8_t>(value >> 8);
    bytes[2 * group + 1] = static_cast<std::uint8_t>(value & 0xff);
  };
  for (std::size_t i = 0; i < head.size(); ++i) put(i, head[i]);
  // The tail is aligned to the end: in "fe80::1" its single group goes to 8 - 1 + 0 = 7, which is
  // bytes 14 and 15. Without a gap the tail is empty and the head fills all eight groups.
  for (std::size_t i = 0; i < tail.size(); ++i) put(8 - tail.size() + i, tail[i]);
  return bytes;
}

}  // namespace

std::optional<IpAddress> parse_address(std::string_view text) {
  if (text.find(':') == std::string_view::npos) {
    auto octets = parse_v4(text);
    if (!octets) return std::nullopt;
    return IpAddress::v4(*octets);
  }
  // A numeric zone ("fe80::1%3") is the interface index; names would need the system to map them.
  std::uint32_t scope = 0;
  if (auto percent = text.find('%'); percent != std::string_view::npos) {
    std::string_view zone = text.substr(percent + 1);
    auto [end, error] = std::from_chars(zone.data(), zone.data() + zone.size(), scope);
    // The whole zone must be a number that fits 32 bits; from_chars stops at the first other
    // character, so the end check is what refuses "3x".
    if (zone.empty() || error != std::errc{} || end != zone.data() + zone.size()) {
      return std::nullopt;
    }
    // The zone has to go before parse_v6, which would take it as part of the last group. Without a
    // zone, scope stays 0.
    text = text.substr(0, percent);
  }
  auto bytes = parse_v6(text);
  if (!bytes) return std::nullopt;
  return IpAddress::v6(*bytes, scope);
}

}  // namespace nl::net::testing
