// A website found on the local network, and how one is built from a resolved DNS-SD service.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"

namespace nl::mdns {
struct ResolvedService;
}

namespace nl::discovery {

inline constexpr std::string_view kHttpServiceType = "_http._tcp.local.";
inline constexpr std::string_view kHttpsServiceType = "_https._tcp.local.";

// A plain value: copied freely, equal when all five fields are equal byte for byte.
struct DiscoveredSite {
  std::string full_name;  // instance full name as the client reports it; the session's key
  std::string name;       // shown to users: full name without its type, `\.` and `\\` undone
  std::string host;       // advertised host name without trailing dots
  std::string url;        // absolute http or https URL as the URL parser serialises it
  bool https = false;     // advertised under _https._tcp.local.

  friend bool operator==(const DiscoveredSite&, const DiscoveredSite&) = default;
};

// Builds the website of one resolved instance, or gives the one-line reason it has no usable
// address.
Result<DiscoveredSite> site_from_service(const mdns::ResolvedService& service);

// The address of a website: scheme and host, the port unless it is the scheme's default, the path.
Result<std::string> website_url(bool https, std::string_view url_host, std::uint16_t port,
                                std::string_view path);

// The name shown for an instance: `full_name` without "." + `service_type` (exact bytes), then the
// DNS-SD escapes `\.` and `\\` undone (RFC 6763 §4.3), in that order; no other escape is touched.
std::string site_name(std::string_view full_name, std::string_view service_type);

}  // namespace nl::discovery
