// Building a website from a resolved DNS-SD instance.
#include "discovery/site.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "mdns/client.h"
#include "support/ip_address.h"

namespace nl::discovery {
namespace {

// Holds just the three values a case must spell out: the test takes the full name from the input
// and the https flag from the start of url.
struct Expected {
  // The full name with the type cut off and two escapes undone: a backslash pair becomes one
  // backslash and an escaped dot a dot. So a\\\.b\032c gives a\.b\032c, where the decimal escape
  // is left as it is.
  std::string name;
  // The host name without its trailing dots but in its own letter case: "Nas.Local.." gives
  // "Nas.Local", while the URL has nas.local. It may be empty: "." gives "", and a plain HTTP site
  // with an IPv4 address still gets its URL from that address.
  std::string host;
  // The port is present unless it is the scheme's default: 443 vanishes for https but stays for
  // http, and 80 the other way round.
  std::string url;
};

struct SiteCase {
  const char* what;
  // Sets the scheme, compared without regard to letter case, and is also the suffix cut from the
  // full name, where the case does count: "Odd._HTTP._tcp.local." of type "_http._tcp.local."
  // stays whole and becomes the name.
  std::string type;
  std::string full_name;
  // When the URL is built from this name, the URL parser can refuse it: "1.2.3.256." ends in a
  // number and so is read as an IPv4 address, where 256 does not fit the last part.
  std::string host_name;
  // May be listed in any order, but must be valid text forms, because make_service dereferences
  // the parse result directly. For plain HTTP the smallest IPv4 address ends up in the URL; https
  // cases and those with IPv6 alone use the host name.
  std::vector<std::string> addresses;
  // Zero means failure and is checked before the host: with host "..." and port 0 the text is
  // about the port, with port 443 it is "empty host".
  std::uint16_t port;
  // Order matters, as the first key that matches path in whatever letter case wins: PATH=/first
  // before path=/second gives /first. A property may lack a value, which ends in the path "/" just
  // as an empty value does.
  std::vector<mdns::TxtProperty> txt;
  std::variant<Expected, std::string> result;  // the site, or the failure text
};

void PrintTo(const SiteCase& c, std::ostream* os) {
  *os << c.what;
}

mdns::ResolvedService make_service(const SiteCase& c) {
  mdns::ResolvedService service;
  service.service_type = c.type;
  service.full_name = c.full_name;
  service.host_name = c.host_name;
  service.port = c.port;
  for (const auto& text : c.addresses)
    service.addresses.push_back(*net::testing::parse_address(text));
  std::sort(service.addresses.begin(), service.addresses.end());
  service.txt = c.txt;
  return service;
}

// Cases that need another spelling of the key, or no value, write the property out instead.
mdns::TxtProperty path(std::string value) {
  return {"path", std::move(value)};
}

const std::string kHttp = "_http._tcp.local.";
const std::string kHttps = "_https._tcp.local.";

class SiteFromService : public ::testing::TestWithParam<SiteCase> {};

TEST_P(SiteFromService, BuildsTheSiteOrTheFailureText) {
  const SiteCase& c = GetParam();
  const auto site = site_from_service(make_service(c));
  // A string in the variant marks a case that must fail.
  if (const auto* failure = std::get_if<std::string>(&c.result)) {
    // The streamed url is evaluated when the assertion fails, which is just when site does hold a
    // value; the assertion on success further down reads error() on the same ground.
    ASSERT_FALSE(site) << site->url;
    EXPECT_EQ(site.error().message, *failure);
    // Needed because std::get<Expected> below throws when the variant holds the failure text.
    return;
  }
  ASSERT_TRUE(site) << site.error().message;
  const auto& expected = std::get<Expected>(c.result);
  // The full name must come through with its escapes untouched, since the session tells sites
  // apart by it.
  EXPECT_EQ(site->full_name, c.full_name);
  EXPECT_EQ(site->name, expected.name);
  EXPECT_EQ(site->host, expected.host);
  EXPECT_EQ(site->url, expected.url);
  EXPECT_EQ(site->https, expected.url.starts_with("https:"));
}

// The worked examples and the name examples: the smallest IPv4 address for plain HTTP, else the
// host name; default ports dropped; the path made absolute and normalised.
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Examples, SiteFromService,
    ::testing::Values(
        SiteCase{"http picks the smallest IPv4 address", kHttp, "Kitchen NAS._http._tcp.local.",
                 "nas.local.", {"192.168.1.20", "192.168.1.3"}, 8080, {},
                 Expected{"Kitchen NAS", "nas.local", "http://192.168.1.3:8080/"}},
        SiteCase{"http without IPv4 uses the host name", kHttp, "NAS._http._tcp.local.",
                 "nas.local.", {"fe80::1"}, 80, {path("admin")},
                 Expected{"NAS", "nas.local", "http://nas.local/admin"}},
        SiteCase{"https uses the host name; escaped dot undone", kHttps,
                 "Kitchen\\.NAS._https._tcp.local.", "nas.local.", {"10.0.0.7"}, 443,
                 {path("/ui/")}, Expected{"Kitchen.NAS", "nas.local", "https://nas.local/ui/"}},
        SiteCase{"https non-default port, space in the path", kHttps, "NAS._https._tcp.local.",
                 "nas.local.", {"10.0.0.7"}, 8443, {path("a b")},
                 Expected{"NAS", "nas.local", "https://nas.local:8443/a%20b"}},
        SiteCase{"http on 443 keeps the port; backslash kept as data", kHttp,
                 "Back\\\\slash._http._tcp.local.", "nas.local.", {"10.0.0.9"}, 443,
                 {path("x\\y")}, Expected{"Back\\slash", "nas.local", "http://10.0.0.9:443/x%5Cy"}},
        SiteCase{"port 0", kHttp, "NAS._http._tcp.local.", "nas.local.", {"10.0.0.5"}, 0, {},
                 std::string("The service has no usable port")},
        SiteCase{"type part in other letter case is not cut", kHttp, "Odd._HTTP._tcp.local.",
                 "odd.local.", {"10.0.0.5"}, 80, {},
                 Expected{"Odd._HTTP._tcp.local.", "odd.local", "http://10.0.0.5/"}},
        SiteCase{"numeric, not textual, address order", kHttp, "A._http._tcp.local.", "a.local.",
                 {"10.0.0.20", "10.0.0.3"}, 80, {}, Expected{"A", "a.local", "http://10.0.0.3/"}},
        SiteCase{"link-local IPv4 gets no special treatment", kHttp, "A._http._tcp.local.",
                 "a.local.", {"192.168.1.5", "169.254.10.1"}, 80, {},
                 Expected{"A", "a.local", "http://169.254.10.1/"}},
        SiteCase{"https on 80 keeps the port; type compared without case", "_HTTPS._TCP.LOCAL.",
                 "A._HTTPS._TCP.LOCAL.", "a.local.", {}, 80, {},
                 Expected{"A", "a.local", "https://a.local:80/"}},
        SiteCase{"every trailing dot goes; the URL lower-cases the domain", kHttps,
                 "A._https._tcp.local.", "Nas.Local..", {}, 443, {},
                 Expected{"A", "Nas.Local", "https://nas.local/"}},
        SiteCase{"empty host after trimming, http with an address", kHttp, "A._http._tcp.local.",
                 ".", {"10.0.0.1"}, 8080, {}, Expected{"A", "", "http://10.0.0.1:8080/"}},
        SiteCase{"both escapes undone in turn; decimal escapes stay", kHttp,
                 "a\\\\\\.b\\032c._http._tcp.local.", "a.local.", {"10.0.0.1"}, 80, {},
                 Expected{"a\\.b\\032c", "a.local", "http://10.0.0.1/"}}));

// The TXT "path" property: found without regard to the key's case, first match, "/" when unusable.
INSTANTIATE_TEST_SUITE_P(
    TxtPath, SiteFromService,
    ::testing::Values(
        SiteCase{"no path property", kHttp, "A._http._tcp.local.", "a.local.", {"10.0.0.1"}, 80,
                 {{"other", "x"}}, Expected{"A", "a.local", "http://10.0.0.1/"}},
        SiteCase{"path without a value", kHttp, "A._http._tcp.local.", "a.local.", {"10.0.0.1"}, 80,
                 {{"path", std::nullopt}}, Expected{"A", "a.local", "http://10.0.0.1/"}},
        SiteCase{"empty path", kHttp, "A._http._tcp.local.", "a.local.", {"10.0.0.1"}, 80,
                 {path("")}, Expected{"A", "a.local", "http://10.0.0.1/"}},
        SiteCase{"path not valid UTF-8", kHttp, "A._http._tcp.local.", "a.local.", {"10.0.0.1"}, 80,
                 {path("\xff/x")}, Expected{"A", "a.local", "http://10.0.0.1/"}},
        SiteCase{"key in other case; the first match counts", kHttp, "A._http._tcp.local.",
                 "a.local.", {"10.0.0.1"}, 80, {{"PATH", "/first"}, {"path", "/second"}},
                 Expected{"A", "a.local", "http://10.0.0.1/first"}},
        SiteCase{"dot segments resolved", kHttps, "A._https._tcp.local.", "a.local.", {}, 443,
                 {{"Path", "/a/./b/../c"}}, Expected{"A", "a.local", "https://a.local/a/c"}},
        SiteCase{"leading dot-dot cannot climb out", kHttp, "A._http._tcp.local.", "a.local.",
                 {"10.0.0.1"}, 80, {path("../../x")}, Expected{"A", "a.local", "http://10.0.0.1/x"}},
        SiteCase{"two leading slashes stay a path", kHttp, "A._http._tcp.local.", "a.local.",
                 {"10.0.0.1"}, 80, {path("//evil.example/x")},
                 Expected{"A", "a.local", "http://10.0.0.1//evil.example/x"}},
        SiteCase{"a backslash cannot start an authority", kHttp, "A._http._tcp.local.", "a.local.",
                 {"10.0.0.1"}, 80, {path("\\\\evil.example\\x")},
                 Expected{"A", "a.local", "http://10.0.0.1/%5C%5Cevil.example%5Cx"}},
        SiteCase{"query and fragment pass through", kHttp, "A._http._tcp.local.", "a.local.",
                 {"10.0.0.1"}, 80, {path("/x?y=1#z")},
                 Expected{"A", "a.local", "http://10.0.0.1/x?y=1#z"}}));

// Hosts the URL parser refuses give its message; port 0 is checked before anything else.
INSTANTIATE_TEST_SUITE_P(
    Failures, SiteFromService,
    ::testing::Values(
        SiteCase{"host of only dots", kHttps, "A._https._tcp.local.", "...", {}, 443, {},
                 std::string("empty host")},
        SiteCase{"port 0 before a bad host", kHttps, "A._https._tcp.local.", "...", {}, 0, {},
                 std::string("The service has no usable port")},
        SiteCase{"space in the host name", kHttps, "A._https._tcp.local.", "my nas.local.", {},
                 443, {}, std::string("invalid domain character")},
        SiteCase{"host ending in a bad number", kHttps, "A._https._tcp.local.", "1.2.3.256.", {},
                 443, {}, std::string("invalid IPv4 address")},
        SiteCase{"bracketed host that is no IPv6 address", kHttp, "A._http._tcp.local.", "[nas]",
                 {}, 80, {}, std::string("invalid IPv6 address")},
        SiteCase{"bad punycode in a non-ASCII domain", kHttps, "A._https._tcp.local.",
                 "xn--a.b\u00fcro.", {}, 443, {}, std::string("invalid international domain name")}));
// clang-format on

}  // namespace
}  // namespace nl::discovery
