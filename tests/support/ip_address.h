// IP addresses written as text in tests: the reverse of IpAddress::to_string.
#pragma once

#include <optional>
#include <string_view>

#include "net/net.h"

namespace nl::net::testing {

// A dotted quad ("198.18.0.2") or RFC 4291 text ("fe80::2", IPv4-mapped tails too), with an
// optional numeric zone ("fe80::2%7", the interface index); none for anything else.
std::optional<IpAddress> parse_address(std::string_view text);

}  // namespace nl::net::testing
