// What both transports share: the usable-interface filter, the read order of the two families and
// the reading of a received datagram's packet info.
#ifdef _WIN32
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
// clang-format on
#else
#include <netinet/in.h>
#endif

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "net/net_common.h"
#include "support/ip_address.h"

namespace nl::net {
namespace {

// Exercises the shared transport helpers on hand-made values, with no socket opened: the filter
// gets invented interfaces, the turn order is walked through a full cycle, and the control message
// reader is fed packet info built in memory. The tests are independent of each other. This helper
// makes an interface that passes the filter, so that a test can spoil one field at a time; IPv6
// addresses get the prefix length 24 too, which no test here reads.
NetworkInterface usable(std::uint32_t index, std::vector<const char*> addresses) {
  NetworkInterface nic{index, "nic" + std::to_string(index), true, true, false, {}};
  for (const char* text : addresses) nic.addresses.push_back({*testing::parse_address(text), 24});
  return nic;
}

TEST(UsableInterfaces, DropsEachUnusableKindAndOrders) {
  std::vector<NetworkInterface> listed = {usable(7, {"fe80::7", "198.18.0.7"}),
                                          usable(3, {"198.18.0.3"})};
  for (auto spoil : std::vector<void (*)(NetworkInterface&)>{
           [](NetworkInterface& nic) { nic.index = 0; },
           [](NetworkInterface& nic) { nic.up = false; },
           [](NetworkInterface& nic) { nic.multicast = false; },
           [](NetworkInterface& nic) { nic.loopback = true; },
           [](NetworkInterface& nic) { nic.addresses.clear(); },
       }) {
    // The size grows with each push, so the spoiled entries start with indexes 12 to 16 and clash
    // with neither 3 nor 7; each is dropped for its one spoiled field.
    listed.push_back(usable(static_cast<std::uint32_t>(listed.size() + 10), {"198.18.0.9"}));
    spoil(listed.back());
  }
  const auto kept = usable_interfaces(listed);
  ASSERT_EQ(kept.size(), 2u);
  // Index 3 was listed second and must come first.
  EXPECT_EQ(kept[0].index, 3u);
  EXPECT_EQ(kept[1].index, 7u);
  EXPECT_EQ(kept[1].addresses[0].address.to_string(), "198.18.0.7");  // v4 before v6
  EXPECT_EQ(kept[1].addresses[1].address.to_string(), "fe80::7");
}

// Every turn reads each socket once, and each goes first in turn.
TEST(SocketTurns, EachSocketIsReadFirstInTurn) {
  SocketTurns turns;
  std::set<int> firsts;
  // Kept apart so that the fifth call, after the loop has used four turns, can be compared with
  // the whole first order.
  const auto first = turns.next();
  for (int turn = 0; turn < SocketTurns::kSockets; ++turn) {
    const auto order = turn == 0 ? first : turns.next();
    EXPECT_EQ(std::set<int>(order.begin(), order.end()), (std::set<int>{0, 1, 2, 3}));
    firsts.insert(order[0]);
  }
  EXPECT_EQ(firsts.size(), 4u);
  EXPECT_EQ(turns.next(), first);
  EXPECT_EQ(socket_family(2), Family::v4);
  EXPECT_EQ(socket_family(3), Family::v6);
  EXPECT_TRUE(is_one_shot_socket(3));
  EXPECT_FALSE(is_one_shot_socket(1));
}

// The arrival interface becomes the zone of a link-local source that came without one.
TEST(ReadControlMessage, PacketInfoAndHopLimit) {
  Datagram v6 = received_datagram({}, Endpoint{*testing::parse_address("fe80::5"), 5353});
  in6_pktinfo info6{};
  // The packet info holds the raw address in network byte order: 16 bytes for IPv6, 4 for IPv4
  // below.
  std::memcpy(&info6.ipi6_addr, mdns_group(Family::v6).bytes.data(), 16);
  info6.ipi6_ifindex = 4;
  read_control_message(v6, IPPROTO_IPV6, IPV6_PKTINFO, reinterpret_cast<unsigned char*>(&info6));
  const int hops = 255;
  read_control_message(v6, IPPROTO_IPV6, IPV6_HOPLIMIT,
                       reinterpret_cast<const unsigned char*>(&hops));
  EXPECT_EQ(v6.interface_index, 4u);
  EXPECT_EQ(v6.destination, mdns_group(Family::v6));
  // fe80::5 was parsed without a zone, so the 4 can come only from the packet info.
  EXPECT_EQ(v6.source.address.scope_id, 4u);
  EXPECT_EQ(v6.hop_limit, 255);

  const std::uint8_t payload[] = {1, 2, 3};
  Datagram v4 = received_datagram(payload, Endpoint{*testing::parse_address("198.18.0.2"), 5353});
  in_pktinfo info{};
  std::memcpy(&info.ipi_addr, mdns_group(Family::v4).bytes.data(), 4);
  info.ipi_ifindex = 2;
  read_control_message(v4, IPPROTO_IP, IP_PKTINFO, reinterpret_cast<unsigned char*>(&info));
  // The same bytes under a message type that is not packet info must change nothing.
  read_control_message(v4, IPPROTO_IP, IP_MULTICAST_LOOP, reinterpret_cast<unsigned char*>(&info));
  EXPECT_EQ(v4.data, std::vector<std::uint8_t>(payload, payload + 3));
  EXPECT_EQ(v4.interface_index, 2u);
  EXPECT_EQ(v4.destination, mdns_group(Family::v4));
  EXPECT_EQ(v4.source.address.scope_id, 0u);
  EXPECT_EQ(v4.hop_limit, -1);  // no hop limit message
}

}  // namespace
}  // namespace nl::net
