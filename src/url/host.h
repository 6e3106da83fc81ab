// The WHATWG URL host parser for special URLs (URL Standard section 3.5) and the host serialisers
// (3.6).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"

namespace nl::url {

// Failure texts of the host parser; callers show them to users unchanged.
inline constexpr std::string_view kErrorEmptyHost = "empty host";
inline constexpr std::string_view kErrorInvalidDomainName = "invalid international domain name";
inline constexpr std::string_view kErrorInvalidDomainCharacter = "invalid domain character";
inline constexpr std::string_view kErrorInvalidIpv4 = "invalid IPv4 address";
inline constexpr std::string_view kErrorInvalidIpv6 = "invalid IPv6 address";

using Ipv6Address = std::array<std::uint16_t, 8>;

// "Host parser" with isOpaque false, giving the serialised host: a lower-case ASCII domain, a
// dotted-decimal IPv4 address or a bracketed IPv6 address. `input` is the raw host text of the URL
// and must not be empty.
Result<std::string> parse_host(std::string_view input);

// "Domain to ASCII" with beStrict false: ASCII domains are only lower-cased, others go through UTS
// #46.
Result<std::string> domain_to_ascii(std::string_view domain);

// "Ends in a number checker".
bool ends_in_a_number(std::string_view domain);

Result<std::uint32_t> parse_ipv4(std::string_view input);
Result<Ipv6Address> parse_ipv6(std::string_view input);

std::string serialize_ipv4(std::uint32_t address);
// Lower-case hex, the first longest run of two or more zero pieces written as "::"; no brackets.
std::string serialize_ipv6(const Ipv6Address& address);

}  // namespace nl::url
