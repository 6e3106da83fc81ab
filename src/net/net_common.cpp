// The portable half of the transport facility: address text (RFC 5952), the mDNS group addresses,
// and what both transports share (net_common.h).
// The socket headers of either system define the packet-info structures under the same names.
#ifdef _WIN32
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
// clang-format on
#else
#include <netinet/in.h>
#endif

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "net/net.h"
#include "net/net_common.h"

namespace nl::net {
namespace {

// Windows gives the IPv4 hop limit IP_RECVTTL asks for under IP_TTL or IP_HOPLIMIT, Linux under
// IP_TTL only.
#ifdef IP_HOPLIMIT
constexpr int kIpv4HopLimitTypes[] = {IP_TTL, IP_HOPLIMIT};
#else
constexpr int kIpv4HopLimitTypes[] = {IP_TTL};
#endif

// Reads exactly four bytes from octets, so it serves both a whole IPv4 address and the last four
// bytes of a mapped IPv6 one.
void append_v4(std::string& out, const std::uint8_t* octets) {
  for (int i = 0; i < 4; ++i) {
    if (i > 0) out += '.';
    out += std::to_string(octets[i]);
  }
}

}  // namespace

// The twelve bytes after the octets stay zero. Equality and ordering compare all 16, so leftovers
// there would make equal addresses differ.
IpAddress IpAddress::v4(std::array<std::uint8_t, 4> octets) {
  IpAddress address;
  address.family = Family::v4;
  for (std::size_t i = 0; i < 4; ++i) address.bytes[i] = octets[i];
  return address;
}

IpAddress IpAddress::v6(const std::array<std::uint8_t, 16>& octets, std::uint32_t scope) {
  IpAddress address;
  address.family = Family::v6;
  address.bytes = octets;
  address.scope_id = scope;
  return address;
}

std::string IpAddress::to_string() const {
  std::string out;
  if (is_v4()) {
    append_v4(out, bytes.data());
    return out;
  }
  // Joins byte pairs in network order into 16-bit groups: bytes 0x20, 0x01 give 0x2001.
  std::array<unsigned, 8> groups{};
  for (std::size_t i = 0; i < 8; ++i)
    groups[i] = static_cast<unsigned>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
  // IPv4-mapped addresses keep their dotted tail (RFC 5952 §5).
  bool mapped = groups[0] == 0 && groups[1] == 0 && groups[2] == 0 && groups[3] == 0 &&
                groups[4] == 0 && groups[5] == 0xffff;
  // The last two groups of a mapped address are left out here, since they are written as dotted
  // octets at the end.
  std::size_t count = mapped ? 6 : 8;
  // The longest run of two or more zero groups, the first of equal ones, becomes "::" (§4.2).
  std::size_t best_start = count, best_length = 0;
  for (std::size_t i = 0; i < count;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < count && groups[j] == 0) ++j;
    // Strictly greater, so the first of two equally long runs is kept.
    if (j - i > best_length) {
      best_start = i;
      best_length = j - i;
    }
    i = j;
  }
  // A lone zero group is written as "0". Setting best_start to count, which the index below never
  // reaches, turns the shortening off.
  if (best_length < 2) best_start = count;
  static constexpr char kHex[] = "0123456789abcdef";
  for (std::size_t i = 0; i < count; ++i) {
    if (i == best_start) {
      out += "::";
      // Leaves i on the run's last group, and the loop's ++i steps past it. For fe80::1 the run
      // starts at 1 with length 6, so i becomes 6 and group 7 is next.
      i += best_length - 1;
      continue;
    }
    // The group right after "::" takes no colon of its own, as the "::" already separates it.
    if (i > 0 && i != best_start + best_length) out += ':';
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      unsigned digit = groups[i] >> shift & 0xf;
      // Skips leading zeros but always writes the last digit: 0x00fb gives "fb" and 0 gives "0".
      if (digit != 0 || started || shift == 0) {
        out += kHex[digit];
        started = true;
      }
    }
  }
  if (mapped) {
    // In a mapped address the zero run covers groups 0 to 4, so 0 + 5 differs from 6 and a colon
    // follows "ffff", as in ::ffff:192.0.2.1.
    if (best_start + best_length != count) out += ':';
    append_v4(out, bytes.data() + 12);
  }
  return out;
}

bool IpAddress::is_link_local() const {
  if (is_v4()) return bytes[0] == 169 && bytes[1] == 254;
  // fe80::/10 fixes only the top two bits of the second byte, so fe80 through febf match.
  return bytes[0] == 0xfe && (bytes[1] & 0xc0) == 0x80;
}

bool IpAddress::is_multicast() const {
  return is_v4() ? (bytes[0] & 0xf0) == 0xe0 : bytes[0] == 0xff;
}

IpAddress mdns_group(Family family) {
  if (family == Family::v4) return IpAddress::v4({224, 0, 0, 251});
  return IpAddress::v6({0xff, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xfb});
}

Error open_error(std::uint16_t port, const Error& v4, const Error& v6) {
  return make_error("cannot open UDP port " + std::to_string(port) + ": IPv4 " + v4.message +
                    "; IPv6 " + v6.message);
}

Error join_error(const NetworkInterface& nic, std::string failures) {
  if (failures.empty()) failures = " no address of an open family";
  return make_error("cannot join the mDNS group on " + nic.name + ":" + failures);
}

Error no_socket_error(Family family) {
  return make_error(std::string("no ") + (family == Family::v4 ? "IPv4" : "IPv6") + " socket");
}

std::string send_description(const Endpoint& destination, const NetworkInterface& nic) {
  return "send to " + destination.address.to_string() + " on " + nic.name;
}

bool has_address_of(const NetworkInterface& nic, Family family) {
  return std::any_of(nic.addresses.begin(), nic.addresses.end(),
                     [family](const InterfaceAddress& a) { return a.address.family == family; });
}

// Copies the bytes, so the caller can reuse its receive buffer at once. The interface index stays
// 0 and the hop limit -1 until read_control_message fills them in.
Datagram received_datagram(std::span<const std::uint8_t> bytes, const Endpoint& source) {
  Datagram datagram;
  datagram.data.assign(bytes.begin(), bytes.end());
  datagram.source = source;
  return datagram;
}

// Called once per control message, in whatever order they come. Payloads are copied out with
// memcpy because the byte pointer promises no alignment for the structures.
void read_control_message(Datagram& datagram, int level, int type, const unsigned char* payload) {
  if (level == IPPROTO_IP && type == IP_PKTINFO) {
    in_pktinfo info{};
    std::memcpy(&info, payload, sizeof info);
    datagram.interface_index = static_cast<std::uint32_t>(info.ipi_ifindex);
    std::array<std::uint8_t, 4> octets{};
    std::memcpy(octets.data(), &info.ipi_addr, 4);
    datagram.destination = IpAddress::v4(octets);
  } else if (level == IPPROTO_IPV6 && type == IPV6_PKTINFO) {
    in6_pktinfo info{};
    std::memcpy(&info, payload, sizeof info);
    datagram.interface_index = static_cast<std::uint32_t>(info.ipi6_ifindex);
    std::array<std::uint8_t, 16> octets{};
    std::memcpy(octets.data(), &info.ipi6_addr, 16);
    // Uses the interface index as the zone, so the index has to be stored before this.
    datagram.destination = IpAddress::v6(octets, datagram.interface_index);
  } else if ((level == IPPROTO_IP &&
              std::ranges::find(kIpv4HopLimitTypes, type) != std::end(kIpv4HopLimitTypes)) ||
             (level == IPPROTO_IPV6 && type == IPV6_HOPLIMIT)) {
    int hops = -1;
    std::memcpy(&hops, payload, sizeof hops);
    datagram.hop_limit = hops;
  }
  // A link-local source's zone is the interface it arrived on.
  if (datagram.source.address.is_link_local() && datagram.source.address.scope_id == 0) {
    // Runs after every message: if the hop limit comes before the packet info, the index is still
    // 0 and the zone stays 0 until the later call sets it.
    datagram.source.address.scope_id = datagram.interface_index;
  }
}

// Advances the starting socket before building the order: the first call gives 1, 2, 3, 0 and the
// next 2, 3, 0, 1. The caller must keep one object across reads, since a fresh one would start
// with socket 1 each time.
std::array<int, SocketTurns::kSockets> SocketTurns::next() {
  first_ = (first_ + 1) % kSockets;
  std::array<int, kSockets> order{};
  for (int i = 0; i < kSockets; ++i) order[static_cast<std::size_t>(i)] = (first_ + i) % kSockets;
  return order;
}

std::vector<NetworkInterface> usable_interfaces(std::vector<NetworkInterface> interfaces) {
  std::erase_if(interfaces, [](const NetworkInterface& nic) {
    // Index 0 names no particular interface, so such an entry could not be used for joining a
    // group or as an IPv6 zone.
    return nic.index == 0 || !nic.up || !nic.multicast || nic.loopback || nic.addresses.empty();
  });
  for (auto& nic : interfaces) {
    // Sorting makes the result independent of the order the system lists things in. Vector
    // equality depends on order, so without it a mere reshuffle would look like a change of the
    // interface list. IPv4 addresses come first, lowest first.
    std::sort(
        nic.addresses.begin(), nic.addresses.end(),
        [](const InterfaceAddress& a, const InterfaceAddress& b) { return a.address < b.address; });
  }
  std::sort(interfaces.begin(), interfaces.end(),
            [](const NetworkInterface& a, const NetworkInterface& b) { return a.index < b.index; });
  return interfaces;
}

}  // namespace nl::net
