// WHATWG URL Standard parsing and serialisation for the special schemes http and https.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "url/host.h"

namespace nl::url {

// Failure texts besides the host parser's (url/host.h).
inline constexpr std::string_view kErrorInvalidPort = "invalid port number";
inline constexpr std::string_view kErrorNoBase = "relative URL without a base";
inline constexpr std::string_view kErrorUnsupportedScheme = "unsupported URL scheme";

// A parsed http or https URL. Components are stored serialised (percent-encoded, host in ASCII
// form).
class Url {
 public:
  // The URL serializer, without exclude-fragment.
  std::string href() const;
  // "http" or "https".
  const std::string& scheme() const { return scheme_; }
  const std::string& username() const { return username_; }
  const std::string& password() const { return password_; }
  // The serialised host: a domain, a dotted-decimal IPv4 address or a bracketed IPv6 address.
  std::optional<std::string_view> host() const;
  std::optional<std::uint16_t> port() const { return port_; }
  // The port, or the scheme's default when the URL has none: 80 for http, 443 for https.
  std::uint16_t port_or_default() const;
  // The path serializer: "/" followed by the segments joined with "/".
  const std::string& path() const { return path_; }
  // Query and fragment without their leading "?" and "#"; none is different from empty.
  std::optional<std::string_view> query() const;
  std::optional<std::string_view> fragment() const;

  // The port setter: "" removes the port; otherwise leading ASCII digits after tab/LF/CR removal
  // are the port, none at all or a value above 65535 fails and leaves the URL unchanged. A port
  // equal to the scheme's default leaves no port.
  Result<Ok> set_port(std::string_view value);
  Result<Ok> set_port(std::uint16_t port);

 private:
  friend class Parser;  // the only way to make one is parse()
  Url() = default;

  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<std::string> host_;
  std::optional<std::uint16_t> port_;
  std::string path_;  // serialised: each segment preceded by "/"
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

// The basic URL parser with no base, no URL and no state override. Schemes other than http and
// https are refused; so is every input the Standard would resolve only against a base.
Result<Url> parse(std::string_view input);

}  // namespace nl::url
