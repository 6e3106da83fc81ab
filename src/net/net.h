// UDP multicast transport for mDNS: one IPv4 and one IPv6 socket sharing a port with other stacks,
// one socket per family on an ephemeral port for one-shot queries, group membership per interface,
// sending per interface, and the interface list with change notice.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "common/result.h"

namespace nl::net {

enum class Family : std::uint8_t { v4, v6 };

struct IpAddress {
  Family family = Family::v4;
  std::array<std::uint8_t, 16> bytes{};  // network order; IPv4 uses the first 4
  std::uint32_t scope_id = 0;            // IPv6 link-local zone (interface index), 0 otherwise

  static IpAddress v4(std::array<std::uint8_t, 4> octets);
  static IpAddress v6(const std::array<std::uint8_t, 16>& octets, std::uint32_t scope = 0);
  std::string to_string() const;  // no zone suffix (RFC 5952)
  bool is_v4() const { return family == Family::v4; }
  bool is_link_local() const;
  bool is_multicast() const;  // 224.0.0.0/4 or ff00::/8
  // Orders by family (v4 first), then bytes; the zone is ignored, as DNS records carry none.
  friend bool operator==(const IpAddress& a, const IpAddress& b) {
    return a.family == b.family && a.bytes == b.bytes;
  }
  friend auto operator<=>(const IpAddress& a, const IpAddress& b) {
    if (a.family != b.family) return a.family <=> b.family;
    return a.bytes <=> b.bytes;
  }
};

struct Endpoint {
  IpAddress address;
  std::uint16_t port = 0;
};

struct InterfaceAddress {
  IpAddress address;
  std::uint8_t prefix_length = 0;
  friend bool operator==(const InterfaceAddress&, const InterfaceAddress&) = default;
};

struct NetworkInterface {
  std::uint32_t index = 0;
  std::string name;
  bool up = false;
  bool multicast = false;
  bool loopback = false;
  std::vector<InterfaceAddress> addresses;
  friend bool operator==(const NetworkInterface&, const NetworkInterface&) = default;
};

// Whether the interface has an address of the family: what it can send and receive on.
bool has_address_of(const NetworkInterface& nic, Family family);

// The interfaces mDNS should use: up, multicast-capable, not loopback, with at least one address.
Result<std::vector<NetworkInterface>> list_interfaces();

struct Datagram {
  std::vector<std::uint8_t> data;
  Endpoint source;
  std::uint32_t interface_index = 0;  // interface it arrived on (0 if unknown)
  IpAddress destination;              // multicast group or our unicast address
  int hop_limit = -1;                 // IP TTL / hop limit as received, -1 if unknown
  bool one_shot = false;              // came to the one-shot socket, not to the shared port
};

struct InterfacesChanged {};
struct Woken {};
struct TimedOut {};
using TransportEvent = std::variant<Datagram, InterfacesChanged, Woken, TimedOut>;

class Transport {
 public:
  virtual ~Transport() = default;

  // Binds UDP `port` for IPv4 and IPv6 with address reuse (never exclusive), multicast loopback on,
  // TTL/hop limit 255, and receipt of the arrival interface, destination and hop limit enabled.
  // Beside them, one socket per family on an ephemeral port, set up alike but joining no group:
  // replies to the one-shot queries sent from it come there (RFC 6762 §5.1). Fails only when
  // neither family can be opened on `port`; without a one-shot socket there are no one-shot sends.
  static Result<std::unique_ptr<Transport>> open(std::uint16_t port);

  virtual bool has_family(Family family) const = 0;
  virtual bool has_one_shot(Family family) const = 0;
  // Joins 224.0.0.251 / ff02::fb on this interface (each family the interface has an address of);
  // Ok when at least one family joined. Joining again is harmless.
  // (Parameters are not named `interface`: Windows headers define that word as a macro.)
  virtual Result<Ok> join(const NetworkInterface& nic) = 0;
  virtual void leave(const NetworkInterface& nic) = 0;
  // Sends from the interface given (IP_MULTICAST_IF / IPV6_MULTICAST_IF for multicast targets).
  virtual Result<Ok> send(std::span<const std::uint8_t> data, const Endpoint& destination,
                          const NetworkInterface& nic) = 0;
  // The same from the one-shot socket, whose ephemeral port makes it a one-shot query.
  virtual Result<Ok> send_one_shot(std::span<const std::uint8_t> data, const Endpoint& destination,
                                   const NetworkInterface& nic) = 0;
  // Waits up to `timeout` for a datagram (on either port), a change of the interface list, or
  // wake(). Changes are reported at once where the system tells (netlink, IP Helper), else within
  // kInterfaceRelistInterval (Wine). The sockets take turns, so a flood on one starves no other.
  // Datagrams too big for one UDP payload are dropped whole, never cut short.
  virtual TransportEvent wait(std::chrono::milliseconds timeout) = 0;
  // Thread-safe: makes a pending or the next wait() return Woken.
  virtual void wake() = 0;
};

inline constexpr std::uint16_t kMdnsPort = 5353;
// How often a transport whose system sends no change notices (Wine) lists the interfaces again to
// see a change. The transports are the one place that watches the list; the client re-lists only
// when one reports InterfacesChanged.
inline constexpr std::chrono::seconds kInterfaceRelistInterval{2};
IpAddress mdns_group(Family family);  // 224.0.0.251 or ff02::fb

}  // namespace nl::net
