/*
 * Splits TXT strings into key/value properties and answers lookups over a resolved service's
 * addresses and properties, building a new result each time.
 */
#include "mdns/service.h"

#include "text/case.h"
#include "text/utf8.h"

namespace nl::mdns {

std::vector<TxtProperty> txt_properties(const std::vector<std::string>& strings) {
  std::vector<TxtProperty> out;
  for (const auto& s : strings) {
    if (s.empty() || s.front() == '=') continue;
    const auto eq = s.find('=');
    if (eq == std::string::npos) {
      out.push_back({s, std::nullopt});
    } else {
      // Only the first "=" splits: "a=b=c" gives key "a" and value "b=c", while "a=" gives an
      // empty value, which stays distinct from no value.
      out.push_back({s.substr(0, eq), s.substr(eq + 1)});
    }
  }
  return out;
}

std::vector<net::IpAddress> ResolvedService::ipv4_addresses() const {
  std::vector<net::IpAddress> out;
  for (const auto& address : addresses) {
    if (address.is_v4()) out.push_back(address);
  }
  return out;
}

std::optional<std::string> ResolvedService::txt_value(std::string_view key) const {
  for (const auto& property : txt) {
    if (!text::equals_ignoring_ascii_case(property.key, key)) continue;
    if (!property.value || !text::is_valid_utf8(*property.value)) return std::string();
    return *property.value;
  }
  return std::nullopt;
}

}  // namespace nl::mdns
