// The interface list in namespaces made for the test: loopback only, then a veth pair and a dummy.
#include <gtest/gtest.h>

#include "../net_netns.h"
#include "net/net.h"

namespace nl::net {
namespace {

std::string describe_interfaces() {
  auto interfaces = list_interfaces();
  if (!interfaces) return "error: " + interfaces.error().message;
  std::string out;
  for (const auto& interface : *interfaces) {
    out += interface.name + " up=" + std::to_string(interface.up) +
           " mc=" + std::to_string(interface.multicast) + ":";
    for (const auto& a : interface.addresses) {
      out += " " + a.address.to_string() + "/" + std::to_string(a.prefix_length);
    }
    out += "\n";
  }
  return out;
}

TEST(ListInterfacesNetns, LoopbackOnlyGivesNothing) {
  if (!testing::can_make_netns()) GTEST_SKIP() << "needs root for a network namespace";
  auto out = testing::in_private_netns("ip link set lo up", describe_interfaces);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(*out, "");
}

TEST(ListInterfacesNetns, ListsUpMulticastInterfacesWithPrefixes) {
  if (!testing::can_make_netns()) GTEST_SKIP() << "needs root for a network namespace";
  // v0 (up, two IPv4 addresses, one an alias label, and a static IPv6), v1 (its peer, down),
  // w0 (up with carrier but not multicast-capable).
  const char* setup =
      "ip link set lo up && ip link add v0 type veth peer name v1 && "
      "ip link add w0 type veth peer name w1 && ip link set w0 multicast off && "
      "ip addr add 198.18.0.2/24 dev v0 && ip addr add 10.1.2.3/8 dev v0 label v0:1 && "
      "ip addr add 2001:db8::2/64 dev v0 nodad && ip addr add 198.18.1.1/24 dev v1 && "
      "ip addr add 198.18.2.1/24 dev w0 && ip link set w1 up && ip link set w0 up && "
      "ip link set v0 up";
  // v1 is down, so v0 has no carrier: list before and after v1 comes up.
  auto out = testing::in_private_netns(setup, [] {
    std::string before = describe_interfaces();
    if (std::system("ip link set v1 up && sleep 0.2") != 0) return std::string("setup failed");
    return before + "--\n" + describe_interfaces();
  });
  ASSERT_TRUE(out.has_value());
  auto separator = out->find("--\n");
  ASSERT_NE(separator, std::string::npos) << *out;
  EXPECT_EQ(out->substr(0, separator).find("v0"), std::string::npos) << *out;
  std::string after = out->substr(separator + 3);
  // Addresses sorted: IPv4 first; the link-local one is the kernel's own.
  EXPECT_NE(after.find("v0 up=1 mc=1: 10.1.2.3/8 198.18.0.2/24 2001:db8::2/64 fe80::"),
            std::string::npos)
      << after;
  EXPECT_NE(after.find("v1 up=1 mc=1: 198.18.1.1/24"), std::string::npos) << after;
  EXPECT_EQ(after.find("w0"), std::string::npos) << after;
  EXPECT_EQ(after.find("lo"), std::string::npos) << after;
}

}  // namespace
}  // namespace nl::net
