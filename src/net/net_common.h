// What the Linux and Windows transports share (net_common.cpp): error texts, the reading of a
// received datagram's metadata, the IPv4/IPv6 read order and the usable-interface filter. Not part
// of the facility's interface.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/result.h"
#include "net/net.h"

namespace nl::net {

// "cannot open UDP port ...", when neither family's socket could be opened.
Error open_error(std::uint16_t port, const Error& v4, const Error& v6);
// `failures` lists each family's failure, each starting with a space; empty when the interface
// had no address of an open family.
Error join_error(const NetworkInterface& nic, std::string failures);
Error no_socket_error(Family family);
// What a failed send was, for the OS's error text to follow.
std::string send_description(const Endpoint& destination, const NetworkInterface& nic);

// A received datagram before its control messages are read.
Datagram received_datagram(std::span<const std::uint8_t> bytes, const Endpoint& source);
// One control message (level, type and payload as the socket API gives them): the arrival
// interface and destination from the packet info, the hop limit. Others are ignored.
void read_control_message(Datagram& datagram, int level, int type, const unsigned char* payload);

// The order in which the data sockets are read on each turn: each in turn goes first, so a flood
// on one cannot starve the others. Indexes: 0 IPv4 and 1 IPv6 on the shared port, 2 IPv4 and
// 3 IPv6 one-shot.
class SocketTurns {
 public:
  static constexpr int kSockets = 4;
  std::array<int, kSockets> next();

 private:
  int first_ = 0;
};

// Whether a socket index of SocketTurns is a one-shot socket, and its family.
constexpr bool is_one_shot_socket(int index) {
  return index >= 2;
}
constexpr Family socket_family(int index) {
  return index % 2 == 0 ? Family::v4 : Family::v6;
}

// Keeps the interfaces mDNS can use (see list_interfaces), each one's addresses in order, the
// interfaces by index.
std::vector<NetworkInterface> usable_interfaces(std::vector<NetworkInterface> interfaces);

}  // namespace nl::net
