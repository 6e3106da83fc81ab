// Hand-written cases: which failure gives which text, normalisation, the reads and the port setter.
#include <gtest/gtest.h>

#include <string>

#include "url/url.h"

namespace nl::url {
namespace {

// An input that must be refused, with the exact message expected. Comparing the text, not just the
// failure, shows that the right check refused it.
struct FailureCase {
  const char* input;
  std::string_view text;
};

TEST(UrlFailure, EachFailureHasItsText) {
  const FailureCase cases[] = {
      // A missing or empty host.
      {"http://", kErrorEmptyHost},
      {"https:///", kErrorEmptyHost},
      {"http:", kErrorEmptyHost},
      {"http://user@/", kErrorEmptyHost},
      {"http://:80/", kErrorEmptyHost},
      {"http://?q", kErrorEmptyHost},
      {"http://%C2%AD/", kErrorEmptyHost},  // U+00AD is ignored by UTS #46, leaving nothing
      // Forbidden domain code points, raw, percent-decoded or produced by UTS #46 mapping.
      {"http://a b/", kErrorInvalidDomainCharacter},
      {"http://a%25b/", kErrorInvalidDomainCharacter},
      {"http://a%20b/", kErrorInvalidDomainCharacter},
      {"http://ex%00ample/", kErrorInvalidDomainCharacter},
      {"http://a<b/", kErrorInvalidDomainCharacter},
      {"http://a^b/", kErrorInvalidDomainCharacter},
      {"http://a|b/", kErrorInvalidDomainCharacter},
      {"http://a]b/", kErrorInvalidDomainCharacter},
      {"http://\xEF\xBC\x9C"
       "a/",
       kErrorInvalidDomainCharacter},  // U+FF1C maps to '<'
      // UTS #46 refusals: U+FFFD, invalid UTF-8 after percent-decoding, bad Punycode next to
      // non-ASCII.
      {"http://\xEF\xBF\xBD/", kErrorInvalidDomainName},
      {"http://%ff/", kErrorInvalidDomainName},
      {"http://\xC3\xA9.xn--a/", kErrorInvalidDomainName},
      // A domain that ends in a number must be an IPv4 address.
      {"http://256.0.0.1/", kErrorInvalidIpv4},
      {"http://1.2.3.4.5/", kErrorInvalidIpv4},
      {"http://foo.09/", kErrorInvalidIpv4},
      {"http://foo.0x/", kErrorInvalidIpv4},
      {"http://0x100000000/", kErrorInvalidIpv4},
      {"http://1.2.3.08/", kErrorInvalidIpv4},
      {"http://999999999999999999999999/", kErrorInvalidIpv4},
      // IPv6.
      {"http://[::1/", kErrorInvalidIpv6},
      {"http://[::1]x/", kErrorInvalidIpv6},
      {"http://[]/", kErrorInvalidIpv6},
      {"http://[:1]/", kErrorInvalidIpv6},
      {"http://[1::2::3]/", kErrorInvalidIpv6},
      {"http://[1:2:3:4:5:6:7:8:9]/", kErrorInvalidIpv6},
      {"http://[1:2:3:4:5:6:7]/", kErrorInvalidIpv6},
      {"http://[::1.2.3]/", kErrorInvalidIpv6},
      {"http://[::1.2.3.256]/", kErrorInvalidIpv6},
      {"http://[::01.2.3.4]/", kErrorInvalidIpv6},
      {"http://[g::]/", kErrorInvalidIpv6},
      // Ports.
      {"http://example.com:65536/", kErrorInvalidPort},
      {"http://example.com:8o/", kErrorInvalidPort},
      {"http://example.com:-1/", kErrorInvalidPort},
      {"http://[::1]:99999999999999999999/", kErrorInvalidPort},
      // No scheme, or one this parser does not take.
      {"", kErrorNoBase},
      {"example.com/", kErrorNoBase},
      {"/path", kErrorNoBase},
      {"1http://a/", kErrorNoBase},
      {"ht tp://a/", kErrorNoBase},
      {"ftp://example.com/", kErrorUnsupportedScheme},
      {"httpx://example.com/", kErrorUnsupportedScheme},
  };
  for (const auto& c : cases) {
    const auto url = parse(c.input);
    if (url) {
      // Reports what the input became and carries on, so one run lists every wrong case.
      ADD_FAILURE() << c.input << " parsed as " << url->href();
    } else {
      EXPECT_EQ(url.error().message, c.text) << c.input;
    }
  }
}

struct NormalisationCase {
  // Inputs may hold raw bytes, such as \xFF, that aren't valid UTF-8.
  const char* input;
  // The expected serialisation, or null when the input must be refused.
  const char* href;
};

TEST(UrlParse, NormalisesToTheStandardSerialisation) {
  // IPv4 parts may be hex, octal or merged. In "0300.0250.1.02", octal 0300 is 192 and 0250 is
  // 168, giving 192.168.1.2. In "0x7f.1" the last part fills the three remaining bytes, giving
  // 127.0.0.1. For IPv6 the longest run of zeros is shortened, so 1:0:0:2:0:0:0:3 becomes
  // 1:0:0:2::3, while single zeros are left as they are.
  const NormalisationCase cases[] = {
      // Clean-up, scheme and host case, default ports.
      {"  http://h/\t x \n", "http://h/%20x"},
      {"HTTP://EXAMPLE.com:80/", "http://example.com/"},
      {"https://example.com:443", "https://example.com/"},
      {"http://example.com:443/", "http://example.com:443/"},
      {"https://example.com:0080/", "https://example.com:80/"},
      {"http:\\\\example.com\\a", "http://example.com/a"},
      {"http:example.com\\\\a", "http://example.com//a"},
      {"http://xn--a.B/", "http://xn--a.b/"},
      // Dot segments, including the %2e forms, and backslashes as separators.
      {"http://h/a/./b/../c", "http://h/a/c"},
      {"http://h/%2e/%2E%2e/x/.%2E", "http://h/"},
      {"http://h/../../a/..", "http://h/"},
      {"http://h\\a\\b\\..\\c", "http://h/a/c"},
      {"http://h/a/%2e%2", "http://h/a/%2e%2"},
      // Percent-encode sets of path, query (special), fragment and userinfo.
      {"http://h/a b^c`{}\"<>|%", "http://h/a%20b%5Ec%60%7B%7D%22%3C%3E|%"},
      {"http://h/p?b c'\"<>^`#d e`\"<>^'", "http://h/p?b%20c%27%22%3C%3E^`#d%20e%60%22%3C%3E^'"},
      {"http://u s:p@ss:w@h/", "http://u%20s:p%40ss%3Aw@h/"},
      {"http://a@b@h/", "http://a%40b@h/"},
      {"http://:@h/", "http://h/"},
      {"http://h/\xC3\xA9?\xC3\xA9#\xC3\xA9", "http://h/%C3%A9?%C3%A9#%C3%A9"},
      {"http://h/\xFF", "http://h/%EF%BF%BD"},
      // Hosts: IPv4 forms, IPv6 compression, percent-decoding, UTS #46.
      {"http://0x7f.1/", "http://127.0.0.1/"},
      {"http://0300.0250.1.02/", "http://192.168.1.2/"},
      {"http://3232235777/", "http://192.168.1.1/"},
      {"http://192.168.1.1./", "http://192.168.1.1/"},
      {"http://%31%32%37.0.0.1/", "http://127.0.0.1/"},
      {"http://[0:0:0:0:0:0:0:1]/", "http://[::1]/"},
      {"http://[1:0:0:2:0:0:0:3]/", "http://[1:0:0:2::3]/"},
      {"http://[1:0:2:0:3:0:4:0]/", "http://[1:0:2:0:3:0:4:0]/"},
      {"http://[ABCD::]/", "http://[abcd::]/"},
      {"http://[::ffff:192.168.0.1]:8080/", "http://[::ffff:c0a8:1]:8080/"},
      {"http://M\xC3\xBCnchen.example/", "http://xn--mnchen-3ya.example/"},
      {"http://my%20device.local/", nullptr},  // forbidden after decoding: must fail
  };
  for (const auto& c : cases) {
    const auto url = parse(c.input);
    // The null case must be taken first, because comparing a string with a null pointer further
    // down would be undefined.
    if (!c.href) {
      EXPECT_FALSE(url) << c.input;
    } else if (!url) {
      ADD_FAILURE() << c.input << " refused: " << url.error().message;
    } else {
      EXPECT_EQ(url->href(), c.href) << c.input;
    }
  }
}

TEST(UrlParse, ReadsSchemeHostAndPortOrDefault) {
  const auto http = parse("http://Kitchen-NAS.local:8080/admin");
  ASSERT_TRUE(http);
  EXPECT_EQ(http->scheme(), "http");
  EXPECT_EQ(http->host(), "kitchen-nas.local");
  // The port is optional: it holds a value here because 8080 is not the default for http, and
  // `port_or_default` then returns the same number.
  EXPECT_EQ(http->port(), 8080);
  EXPECT_EQ(http->port_or_default(), 8080);
  EXPECT_EQ(http->path(), "/admin");
  // No "?" in the input means no query at all, which differs from the empty query checked for the
  // https URL below.
  EXPECT_FALSE(http->query());
  EXPECT_FALSE(http->fragment());

  // A bare "?" and "#" must survive as present but empty, otherwise `href` could not reproduce
  // them.
  const auto https = parse("https://10.0.0.7/?#");
  ASSERT_TRUE(https);
  EXPECT_EQ(https->scheme(), "https");
  EXPECT_EQ(https->host(), "10.0.0.7");
  EXPECT_FALSE(https->port());
  EXPECT_EQ(https->port_or_default(), 443);
  EXPECT_EQ(https->query(), "");  // present but empty
  EXPECT_EQ(https->fragment(), "");
  EXPECT_EQ(https->href(), "https://10.0.0.7/?#");

  const auto plain = parse("http://[::1]/");
  ASSERT_TRUE(plain);
  // The brackets are part of the host as read, so it can be joined with a port without further
  // work.
  EXPECT_EQ(plain->host(), "[::1]");
  EXPECT_EQ(plain->port_or_default(), 80);
}

// The default belongs to the scheme: 80 vanishes from an http URL but is written out for https,
// and 443 the other way round. The setter takes either a number or text.
TEST(UrlPortSetter, DefaultPortLeavesNoPort) {
  auto http = parse("http://h/");
  ASSERT_TRUE(http);
  ASSERT_TRUE(http->set_port(std::uint16_t{80}));
  EXPECT_EQ(http->href(), "http://h/");
  ASSERT_TRUE(http->set_port(std::uint16_t{443}));
  EXPECT_EQ(http->href(), "http://h:443/");
  EXPECT_EQ(http->port_or_default(), 443);

  auto https = parse("https://h:8443/p");
  ASSERT_TRUE(https);
  ASSERT_TRUE(https->set_port(std::uint16_t{443}));
  EXPECT_EQ(https->href(), "https://h/p");
  ASSERT_TRUE(https->set_port(std::uint16_t{80}));
  EXPECT_EQ(https->href(), "https://h:80/p");
  // Zero is a real port value here and must not be taken to mean "no port".
  ASSERT_TRUE(https->set_port(std::uint16_t{0}));
  EXPECT_EQ(https->href(), "https://h:0/p");
}

TEST(UrlPortSetter, RefusedValueFailsAndLeavesTheUrl) {
  auto url = parse("http://h:8080/p");
  ASSERT_TRUE(url);
  // 65536 is one past the range, and the last value would overflow any built-in integer. "\t\n"
  // holds no digit once tabs and newlines are dropped, yet it is refused, unlike the truly empty
  // string tested after the loop.
  for (const char* value : {"65536", "x80", " 80", "\t\n", "-1", "99999999999999999999"}) {
    const auto result = url->set_port(value);
    ASSERT_FALSE(result) << value;
    EXPECT_EQ(result.error().message, kErrorInvalidPort);
    EXPECT_EQ(url->href(), "http://h:8080/p") << value;
  }
  // An empty value is a request to remove the port, so it succeeds and 8080 disappears.
  ASSERT_TRUE(url->set_port(""));
  EXPECT_EQ(url->href(), "http://h/p");
}

TEST(UrlParse, LongInputsParse) {
  // Linear-time paths with no recursion: many ".." segments, '@' signs, port digits and IPv4
  // digits.
  std::string dots = "http://h/a";
  // Each round adds "b" and removes it again, so the path is back at "/a" after 100000 rounds. The
  // final "/.." then removes "a", leaving just "/c".
  for (int i = 0; i < 100000; ++i) dots += "/b/..";
  auto url = parse(dots + "/../c");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->href(), "http://h/c");

  std::string ats = "http://";
  for (int i = 0; i < 100000; ++i) ats += "u@";
  // The last "@" ends the userinfo and each earlier one belongs to the username, encoded as "%40".
  // That gives 100000 letters and 99999 encoded signs of three characters: 399997 in all, the same
  // as 4 * 100000 - 3.
  url = parse(ats + "h/");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->host(), "h");
  EXPECT_EQ(url->username().size(), 100000u * 4 - 3);  // "u%40" repeated, the last without "%40"

  // Leading zeros don't count towards the range, so the length of the digits alone must not cause
  // a refusal.
  url = parse("http://h:" + std::string(100000, '0') + "81/");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->port(), 81);

  // The number is far above 32 bits, so it must be refused without its value wrapping round to
  // something that fits.
  EXPECT_FALSE(parse("http://0x" + std::string(100000, 'f') + "/"));
}

}  // namespace
}  // namespace nl::url
