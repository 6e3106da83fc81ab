// The URL's components as the JavaScript URL API reads them, for comparison with WPT data.
#pragma once

#include <string>

#include "url/url.h"

namespace nl::url::testing {

struct Components {
  std::string href, protocol, username, password, host, hostname, port, pathname, search, hash,
      origin;
};

inline Components components_of(const Url& url) {
  Components c;
  c.href = url.href();
  c.protocol = url.scheme() + ":";
  c.username = url.username();
  c.password = url.password();
  c.hostname = std::string(url.host().value_or(""));
  c.port = url.port() ? std::to_string(*url.port()) : "";
  c.host = c.port.empty() ? c.hostname : c.hostname + ":" + c.port;
  c.pathname = url.path();
  const auto query = url.query().value_or("");
  // Prefixes are appended rather than built with operator+, which trips GCC 12's -Wrestrict at -O3.
  if (!query.empty()) c.search.append("?").append(query);
  const auto fragment = url.fragment().value_or("");
  if (!fragment.empty()) c.hash.append("#").append(fragment);
  c.origin = url.scheme() + "://" + c.host;
  return c;
}

}  // namespace nl::url::testing
