// What a resolved DNS-SD service instance is (RFC 6763): its names, port, addresses and TXT.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/net.h"

namespace nl::mdns {

// One TXT key/value pair (RFC 6763 §6.3): the key as on the wire; no value for a key without "=".
struct TxtProperty {
  std::string key;
  std::optional<std::string> value;  // raw bytes
  friend bool operator==(const TxtProperty&, const TxtProperty&) = default;
};

// The TXT strings as properties in wire order; empty strings and strings starting with "=" are
// skipped (RFC 6763 §6.4).
std::vector<TxtProperty> txt_properties(const std::vector<std::string>& strings);

struct ResolvedService {
  std::string service_type;  // e.g. "_http._tcp.local."
  // Instance full name: labels joined by ".", a "." or "\" inside a label written "\." / "\\",
  // every other byte as it is; invalid UTF-8 replaced by U+FFFD.
  std::string full_name;
  std::string host_name;  // SRV target as advertised, with its final dot
  std::uint16_t port = 0;
  std::vector<net::IpAddress> addresses;  // sorted, no duplicates; IPv4 first
  std::vector<TxtProperty> txt;           // wire order

  std::vector<net::IpAddress> ipv4_addresses() const;
  // First property whose key equals `key` after lower-casing both (ASCII); its value as UTF-8
  // text, empty when it has no value or the value is not valid UTF-8. None when no key matches.
  std::optional<std::string> txt_value(std::string_view key) const;
  friend bool operator==(const ResolvedService&, const ResolvedService&) = default;
};

}  // namespace nl::mdns
