// What goes into the querier engine and what comes out of it: packets, events, options, counters.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "mdns/service.h"
#include "platform/net.h"

namespace nl::mdns {

struct InboundPacket {
  std::span<const std::uint8_t> data;
  net::Endpoint source;
  std::uint32_t interface_index = 0;
  net::IpAddress destination;  // the group or our unicast address; all zero when unknown
  int hop_limit = -1;          // -1 when unknown
};

// To be sent to the mDNS group of `family` on port 5353 from `interface_index`.
struct OutboundPacket {
  std::uint32_t interface_index = 0;
  net::Family family = net::Family::v4;
  std::vector<std::uint8_t> data;
};

struct EngineEvent {
  enum class Kind { service_found, service_resolved, service_removed, limit_reached };
  Kind kind = Kind::service_found;
  int browse = 0;
  std::string full_name;
  std::optional<ResolvedService> resolved;  // service_resolved
  std::string message;                      // limit_reached
};

struct EngineOptions {
  std::size_t max_records = 10000;  // as python-zeroconf
  std::size_t max_services_per_browse = 1000;
  // Resolved without TXT once SRV and addresses have been known this long.
  std::chrono::milliseconds txt_wait{500};
  // Lets the rest of a burst of answers arrive before asking for what is missing.
  std::chrono::milliseconds resolve_delay{20};
  // Lets the rest of a burst arrive before reporting a service resolved (or changed).
  std::chrono::milliseconds settle{30};
  std::size_t max_packet_size = 1440;  // fits an Ethernet MTU over IPv6 (RFC 6762 §17)
  std::uint32_t seed = 0x6d646e73;
};

struct EngineStats {
  std::size_t packets_accepted = 0;
  std::size_t packets_dropped = 0;  // malformed, wrong port, off-link, unknown interface
};

}  // namespace nl::mdns
