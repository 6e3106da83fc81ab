// Address text: RFC 4291 §2.2 input forms, RFC 5952 canonical output, and ordering.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "net/net.h"
#include "support/ip_address.h"

namespace nl::net {
namespace {

// Checks address text in both directions, then the meaning of the parsed value. The support parser
// turns text into an address or into nothing; the address then prints, compares, sorts and
// classifies itself. The tests share no state. Each row here pairs an accepted spelling with the
// one spelling that printing must give for it.
struct RoundTrip {
  const char* input;
  const char* canonical;
};

TEST(IpAddressText, ParsesAndPrintsCanonically) {
  const RoundTrip cases[] = {
      {"0.0.0.0", "0.0.0.0"},
      {"198.18.0.2", "198.18.0.2"},
      {"255.255.255.255", "255.255.255.255"},
      {"::", "::"},
      {"::1", "::1"},
      {"1::", "1::"},
      {"FE80::C8", "fe80::c8"},
      {"fe80:0000:0000:0000:0000:0000:0000:0001", "fe80::1"},
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},     // first of two equal runs (§4.2.3)
      {"2001:db8:0:1:0:0:0:1", "2001:db8:0:1::1"},       // the longest run (§4.2.3)
      {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},  // one zero group stays (§4.2.2)
      {"2001:0db8:0a00::0001", "2001:db8:a00::1"},       // leading zeros go (§4.1)
      {"1:2:3:4:5:6:7::", "1:2:3:4:5:6:7:0"},
      {"::2:3:4:5:6:7:8", "0:2:3:4:5:6:7:8"},
      {"ff02::fb", "ff02::fb"},
      {"::ffff:198.18.0.2", "::ffff:198.18.0.2"},  // IPv4-mapped keeps its dotted tail (§5)
      {"::ffff:c612:2", "::ffff:198.18.0.2"},
      {"64:ff9b::1.2.3.4", "64:ff9b::102:304"},
      {"1:2:3:4:5:6:1.2.3.4", "1:2:3:4:5:6:102:304"},
  };
  // The second parse closes the loop: "FE80::C8" must print as "fe80::c8", and that output must
  // parse to an equal address. The ASSERTs guard the dereferences after them.
  for (const auto& [input, canonical] : cases) {
    auto address = testing::parse_address(input);
    ASSERT_TRUE(address.has_value()) << input;
    EXPECT_EQ(address->to_string(), canonical) << input;
    auto again = testing::parse_address(canonical);
    ASSERT_TRUE(again.has_value()) << canonical;
    EXPECT_EQ(*again, *address) << canonical;
  }
}

TEST(IpAddressText, RejectsMalformed) {
  const char* cases[] = {
      "",
      "1.2.3",
      "1.2.3.4.5",
      "256.0.0.1",
      "01.2.3.4",
      "1..2.3",
      "1.2.3.4.",
      " 1.2.3.4",
      "1.2.3.-4",
      "1.2.3.4x",
      ":",
      ":::",
      "1:2",
      "1::2::3",
      "12345::",
      "1:2:3:4:5:6:7:8:9",
      "1:2:3:4:5:6:7::8",
      "::g",
      ":1::",
      "1::2:",
      "::1.2.3",
      "1.2.3.4::",
      "::1.2.3.4:5",
      "fe80::1%",
      "fe80::1%eth0",
      "fe80::1%3x",
      "1:2:3:4:5:6:7:1.2.3.4",
  };
  for (const char* text : cases) EXPECT_FALSE(testing::parse_address(text).has_value()) << text;
}

TEST(IpAddressText, NumericZoneIsTheScopeAndIsNotPrinted) {
  auto address = testing::parse_address("fe80::2%7");
  ASSERT_TRUE(address.has_value());
  EXPECT_EQ(address->scope_id, 7u);
  EXPECT_EQ(address->to_string(), "fe80::2");
  EXPECT_EQ(*address, *testing::parse_address("fe80::2"));  // records carry no zone
}

TEST(IpAddress, OrdersV4BeforeV6ThenByBytes) {
  std::vector<IpAddress> addresses;
  for (const char* text : {"fe80::10", "198.18.0.11", "::1", "10.0.0.1", "198.18.0.2"}) {
    addresses.push_back(*testing::parse_address(text));
  }
  std::sort(addresses.begin(), addresses.end());
  std::vector<std::string> texts;
  for (const auto& a : addresses) texts.push_back(a.to_string());
  EXPECT_EQ(texts,
            (std::vector<std::string>{"10.0.0.1", "198.18.0.2", "198.18.0.11", "::1", "fe80::10"}));
}

TEST(IpAddress, LinkLocalAndGroups) {
  // fe80::/10 runs from fe80 to febf, so fec0 is the first prefix outside it.
  EXPECT_TRUE(testing::parse_address("fe80::1")->is_link_local());
  EXPECT_TRUE(testing::parse_address("febf::1")->is_link_local());
  EXPECT_FALSE(testing::parse_address("fec0::1")->is_link_local());
  EXPECT_TRUE(testing::parse_address("169.254.3.4")->is_link_local());
  EXPECT_FALSE(testing::parse_address("198.18.0.2")->is_link_local());
  EXPECT_EQ(mdns_group(Family::v4).to_string(), "224.0.0.251");
  EXPECT_EQ(mdns_group(Family::v6).to_string(), "ff02::fb");
  for (const char* group : {"224.0.0.0", "224.0.0.251", "239.255.255.255", "ff02::fb", "ff0e::1"}) {
    EXPECT_TRUE(testing::parse_address(group)->is_multicast()) << group;
  }
  for (const char* unicast : {"223.255.255.255", "240.0.0.0", "198.18.0.2", "fe80::1", "::"}) {
    EXPECT_FALSE(testing::parse_address(unicast)->is_multicast()) << unicast;
  }
}

}  // namespace
}  // namespace nl::net
