// What goes into the querier engine and what comes out of it: packets, events, options, counters.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "mdns/service.h"
#include "net/net.h"

namespace nl::mdns {

struct InboundPacket {
  std::span<const std::uint8_t> data;
  net::Endpoint source;
  std::uint32_t interface_index = 0;
  net::IpAddress destination;  // the group or our unicast address; all zero when unknown
  int hop_limit = -1;          // -1 when unknown
  bool one_shot = false;       // came to the one-shot socket, not to port 5353
};

// To be sent to the mDNS group of `family` on port 5353 from `interface_index`: from port 5353,
// or, for a one-shot query, from the one-shot socket.
struct OutboundPacket {
  std::uint32_t interface_index = 0;
  net::Family family = net::Family::v4;
  std::vector<std::uint8_t> data;
  std::optional<net::IpAddress> to;  // a one-shot query by unicast to this host, not the group
};

struct EngineEvent {
  // multicast_blocked: on some interface multicast answers do not reach us (a firewall, most
  // likely) and services come from one-shot answers, renewed every 15 s at most;
  // multicast_restored: no longer so on any interface.
  enum class Kind {
    service_found,
    service_resolved,
    service_removed,
    limit_reached,
    multicast_blocked,
    multicast_restored
  };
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
  // Of the one-shot query IDs, which replies must repeat: the client draws it at random.
  std::uint32_t query_id_seed = 0x6f6e6573;
};

struct EngineStats {
  std::size_t packets_accepted = 0;
  // Malformed, wrong port, off-link, unknown interface; on the one-shot socket also anything but
  // the answer to a recent round of ours.
  std::size_t packets_dropped = 0;
  // One-shot replies of 450 bytes or more: perhaps cut short at 512 without a TC bit.
  std::size_t one_shot_replies_possibly_cut = 0;
  // One-shot rounds and follow-ups the budgets held back.
  std::size_t one_shot_sends_refused = 0;
};

}  // namespace nl::mdns
