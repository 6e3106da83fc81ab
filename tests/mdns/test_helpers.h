// Small builders shared by the mDNS tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "mdns/wire.h"
#include "platform/net.h"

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

}  // namespace nl::mdns::test_support
