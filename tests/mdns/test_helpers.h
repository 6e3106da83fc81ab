// Small builders shared by the mDNS tests and the engine benchmark.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "mdns/wire.h"
#include "net/net.h"

namespace nl::mdns::test_support {

// "h" + 7 + ".local." -> "h7.local."
inline std::string numbered(std::string_view prefix, int i, std::string_view suffix = "") {
  std::string out(prefix);
  out += std::to_string(i);
  out += suffix;
  return out;
}

inline net::IpAddress v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  return net::IpAddress{net::Family::v4, {a, b, c, d}};
}

inline Name name(std::string_view text) {
  return name_from_text(text).value();
}

// A record as a responder writes it; `flush` sets the cache-flush bit (RFC 6762 §10.2).
inline ResourceRecord record(Name owner, std::uint16_t type, RData data, std::uint32_t ttl,
                             bool flush = false) {
  ResourceRecord r;
  r.name = std::move(owner);
  r.type = type;
  r.ttl = ttl;
  r.cache_flush = flush;
  r.data = std::move(data);
  return r;
}

inline ResourceRecord record(std::string_view owner, std::uint16_t type, RData data,
                             std::uint32_t ttl, bool flush = false) {
  return record(name(owner), type, std::move(data), ttl, flush);
}

}  // namespace nl::mdns::test_support
