// Interface list from getifaddrs(3): one entry per interface index with all its addresses.
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <map>

#include "net/net.h"
#include "net/net_common.h"
#include "net/socket_address.h"

namespace nl::net {
namespace {

std::uint8_t prefix_length(const sockaddr* netmask, Family family) {
  if (netmask == nullptr) return 0;
  const std::uint8_t* bytes = nullptr;
  std::size_t size = 0;
  if (family == Family::v4) {
    bytes = reinterpret_cast<const std::uint8_t*>(
        &reinterpret_cast<const sockaddr_in*>(netmask)->sin_addr);
    size = 4;
  } else {
    bytes = reinterpret_cast<const sockaddr_in6*>(netmask)->sin6_addr.s6_addr;
    size = 16;
  }
  int bits = 0;
  for (std::size_t i = 0; i < size; ++i) bits += std::popcount(bytes[i]);
  return static_cast<std::uint8_t>(bits);
}

// Alias labels ("eth0:1") name the same device as "eth0".
std::string device_name(const char* label) {
  std::string name = label;
  if (auto colon = name.find(':'); colon != std::string::npos) name.resize(colon);
  return name;
}

struct IfaddrsDeleter {
  void operator()(ifaddrs* list) const { freeifaddrs(list); }
};

}  // namespace

Result<std::vector<NetworkInterface>> list_interfaces() {
  ifaddrs* raw = nullptr;
  if (getifaddrs(&raw) != 0) return make_error(std::string("getifaddrs: ") + std::strerror(errno));
  // Owns the list from here on, so every way out frees it. The entries point into it, so it must
  // outlive the loop.
  std::unique_ptr<ifaddrs, IfaddrsDeleter> list(raw);

  // getifaddrs gives one entry per address, so a device with IPv4 and IPv6 comes up at least
  // twice. The map joins such entries and keeps the result ordered by index.
  std::map<std::uint32_t, NetworkInterface> by_index;
  for (const ifaddrs* entry = list.get(); entry != nullptr; entry = entry->ifa_next) {
    // An entry may have no address. Interfaces with neither an IPv4 nor an IPv6 address never
    // reach the map.
    if (entry->ifa_addr == nullptr || entry->ifa_name == nullptr) continue;
    int family = entry->ifa_addr->sa_family;
    if (family != AF_INET && family != AF_INET6) continue;
    std::string name = device_name(entry->ifa_name);
    std::uint32_t index = if_nametoindex(name.c_str());
    if (index == 0) continue;  // vanished while we looked
    // Creates the interface on its first entry. Later entries set name and flags again, while
    // addresses add up.
    NetworkInterface& nic = by_index[index];
    nic.index = index;
    nic.name = name;
    // RUNNING as well as UP: a link without carrier delivers nothing.
    nic.up = (entry->ifa_flags & IFF_UP) != 0 && (entry->ifa_flags & IFF_RUNNING) != 0;
    nic.multicast = (entry->ifa_flags & IFF_MULTICAST) != 0;
    nic.loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
    Family fam = family == AF_INET ? Family::v4 : Family::v6;
    nic.addresses.push_back(InterfaceAddress{from_sockaddr(entry->ifa_addr).address,
                                             prefix_length(entry->ifa_netmask, fam)});
  }

  std::vector<NetworkInterface> interfaces;
  for (auto& [index, nic] : by_index) interfaces.push_back(std::move(nic));
  return usable_interfaces(std::move(interfaces));
}

}  // namespace nl::net
