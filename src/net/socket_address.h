// Conversions between the transport's address types and BSD socket addresses, shared by the POSIX
// and Winsock transports. Include after the platform's socket headers (<netinet/in.h> or
// <winsock2.h> + <ws2tcpip.h>), which define the same structures under the same names.
#pragma once

#include <cstddef>
#include <cstring>

#include "net/net.h"

namespace nl::net {

inline Endpoint from_sockaddr(const sockaddr* address) {
  Endpoint endpoint;
  if (address->sa_family == AF_INET) {
    sockaddr_in in{};
    std::memcpy(&in, address, sizeof in);
    std::array<std::uint8_t, 4> octets{};
    std::memcpy(octets.data(), &in.sin_addr, 4);
    endpoint.address = IpAddress::v4(octets);
    endpoint.port = ntohs(in.sin_port);
  } else if (address->sa_family == AF_INET6) {
    sockaddr_in6 in6{};
    std::memcpy(&in6, address, sizeof in6);
    std::array<std::uint8_t, 16> octets{};
    std::memcpy(octets.data(), &in6.sin6_addr, 16);
    endpoint.address = IpAddress::v6(octets, in6.sin6_scope_id);
    endpoint.port = ntohs(in6.sin6_port);
  }
  return endpoint;
}

// The length of the address written.
inline std::size_t to_sockaddr(const Endpoint& endpoint, std::uint32_t interface_index,
                               sockaddr_storage& storage) {
  storage = {};
  if (endpoint.address.is_v4()) {
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(endpoint.port);
    std::memcpy(&in.sin_addr, endpoint.address.bytes.data(), 4);
    std::memcpy(&storage, &in, sizeof in);
    return sizeof in;
  }
  sockaddr_in6 in6{};
  in6.sin6_family = AF_INET6;
  in6.sin6_port = htons(endpoint.port);
  std::memcpy(&in6.sin6_addr, endpoint.address.bytes.data(), 16);
  // Link-local and link-scope multicast need a zone; the interface we send on is that zone.
  bool scoped = endpoint.address.is_link_local() || endpoint.address.bytes[0] == 0xff;
  if (scoped) in6.sin6_scope_id = interface_index ? interface_index : endpoint.address.scope_id;
  std::memcpy(&storage, &in6, sizeof in6);
  return sizeof in6;
}

}  // namespace nl::net
