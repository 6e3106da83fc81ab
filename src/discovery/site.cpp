#include "discovery/site.h"

#include <algorithm>
#include <optional>

#include "mdns/client.h"
#include "text/case.h"
#include "url/url.h"

namespace nl::discovery {
namespace {

// Service types are DNS names, so the comparison ignores ASCII case (RFC 6762 §16).
bool is_https_type(std::string_view type) {
  return text::equals_ignoring_ascii_case(type, kHttpsServiceType);
}

std::string_view trim_trailing_dots(std::string_view host) {
  while (!host.empty() && host.back() == '.') host.remove_suffix(1);
  return host;
}

// The numerically smallest IPv4 address, dotted-decimal; network byte order compares bytewise.
std::optional<std::string> smallest_ipv4(const mdns::ResolvedService& service) {
  const auto addresses = service.ipv4_addresses();
  if (addresses.empty()) return std::nullopt;
  return std::min_element(addresses.begin(), addresses.end())->to_string();
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text.substr(i, from.size()) == from) {
      out += to;
      i += from.size();
    } else {
      out += text[i++];
    }
  }
  return out;
}

}  // namespace

std::string site_name(std::string_view full_name, std::string_view service_type) {
  // The suffix is "." and the service type, compared byte for byte.
  if (full_name.size() > service_type.size() && full_name.ends_with(service_type) &&
      full_name[full_name.size() - service_type.size() - 1] == '.') {
    full_name.remove_suffix(service_type.size() + 1);
  }
  return replace_all(replace_all(full_name, "\\.", "."), "\\\\", "\\");
}

Result<std::string> website_url(bool https, std::string_view url_host, std::uint16_t port,
                                std::string_view path) {
  if (port == 0) return make_error("The service has no usable port");

  const std::string_view scheme = https ? "https" : "http";
  auto base = url::parse(std::string(scheme) + "://" + std::string(url_host) + "/");
  if (!base) return base.error();
  // The URL Standard drops a port equal to the scheme's default, so 80/443 never show.
  if (!base->set_port(port)) return make_error("Invalid service port");

  std::string absolute_path;
  if (path.empty() || path.front() != '/') absolute_path = "/";
  absolute_path += path;
  // For special schemes the parser takes a backslash for "/"; keep it as data instead.
  absolute_path = replace_all(absolute_path, "\\", "%5C");

  std::string joined = base->href();
  while (!joined.empty() && joined.back() == '/') joined.pop_back();
  joined += absolute_path;
  auto result = url::parse(joined);
  if (!result) return result.error();

  // Whatever the path holds, the site must stay on the advertised origin.
  if (result->host() != base->host() || result->scheme() != scheme ||
      result->port_or_default() != base->port_or_default()) {
    return make_error("Invalid advertised website path");
  }
  return result->href();
}

Result<DiscoveredSite> site_from_service(const mdns::ResolvedService& service) {
  DiscoveredSite site;
  site.https = is_https_type(service.service_type);
  site.host = std::string(trim_trailing_dots(service.host_name));
  std::string url_host = site.host;
  if (!site.https) {
    if (auto address = smallest_ipv4(service)) url_host = std::move(*address);
  }
  site.full_name = service.full_name;
  site.name = site_name(service.full_name, service.service_type);
  const std::string path = service.txt_value("path").value_or("/");

  auto url = website_url(site.https, url_host, service.port, path);
  if (!url) return url.error();
  site.url = std::move(url.value());
  return site;
}

}  // namespace nl::discovery
