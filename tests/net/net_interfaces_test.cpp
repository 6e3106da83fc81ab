// The interface list on whatever host runs the tests: only what mDNS can use, well-formed.
#include <gtest/gtest.h>

#include <set>

#include "net/net.h"

namespace nl::net {
namespace {

// Holds the host's real interface list to rules rather than to fixed values, since the machine is
// not known in advance; a host with an empty list skips the checks.
TEST(ListInterfaces, GivesOnlyUsableInterfacesWithAddresses) {
  auto interfaces = list_interfaces();
  ASSERT_TRUE(interfaces.ok()) << interfaces.error().message;
  if (interfaces->empty()) GTEST_SKIP() << "this host has no interface mDNS could use";
  std::set<std::uint32_t> indexes;
  for (const auto& interface : *interfaces) {
    SCOPED_TRACE(interface.name);
    EXPECT_NE(interface.index, 0u);
    // insert() gives false in `second` when the index is already in the set.
    EXPECT_TRUE(indexes.insert(interface.index).second) << "listed twice";
    EXPECT_FALSE(interface.name.empty());
    EXPECT_TRUE(interface.up);
    EXPECT_TRUE(interface.multicast);
    EXPECT_FALSE(interface.loopback);
    ASSERT_FALSE(interface.addresses.empty());
    for (const auto& address : interface.addresses) {
      // The prefix cannot be longer than the address: 32 bits for IPv4, 128 for IPv6.
      EXPECT_LE(address.prefix_length, address.address.is_v4() ? 32 : 128);
      EXPECT_NE(address.address.to_string(), address.address.is_v4() ? "127.0.0.1" : "::1");
    }
  }
}

}  // namespace
}  // namespace nl::net
