// Which packets the querier reads (RFC 6762 §6, §11, §18) and which of their records it keeps.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "mdns/browse.h"
#include "mdns/clock.h"
#include "mdns/engine_types.h"
#include "mdns/one_shot.h"
#include "mdns/schedule.h"
#include "mdns/wire.h"

namespace nl::mdns {

// A packet worth reading: a response from the local link, or another host's query.
struct Admitted {
  Message message;
  std::uint32_t interface_index = 0;  // told by the transport or found by the source's subnet
  net::Family family = net::Family::v4;
  bool one_shot = false;     // a unicast answer to one of our one-shot queries
  bool to_one_host = false;  // to a follow-up, which asked that host alone
};

class Admission {
 public:
  // The packet's message, or none when it is dropped (counted) or tells nothing: a one-shot
  // query or our own query looped back. On the one-shot socket only answers to `rounds` count.
  std::optional<Admitted> admit(const InboundPacket& packet,
                                std::span<const net::NetworkInterface> interfaces,
                                OneShotRounds& rounds, TimePoint now);
  // A packet we send: its echo is recognised for a while.
  void sent(std::span<const std::uint8_t> bytes, TimePoint now);
  const EngineStats& stats() const { return stats_; }

 private:
  bool is_own_echo(const InboundPacket& packet, std::span<const net::NetworkInterface> interfaces,
                   TimePoint now);

  std::deque<std::pair<std::uint64_t, TimePoint>> sent_;  // hashes of our recent packets
  EngineStats stats_;
};

const net::NetworkInterface* find_interface(std::span<const net::NetworkInterface> interfaces,
                                            std::uint32_t index);

// The interface a packet that came to the mDNS port by multicast from another host arrived on;
// none for unicast, our own packets and unknown interfaces. Proof that multicast gets through to
// us there, whatever the packet holds.
std::optional<std::uint32_t> multicast_from_another_host(
    const InboundPacket& packet, std::span<const net::NetworkInterface> interfaces);

// Whether a record of a response is kept: addresses always; PTR, SRV and TXT when a browse
// needs them, or SRV and TXT of an instance of a browsed type; data of the wrong shape never.
bool worth_caching(const ResourceRecord& record, const NameKey& key, const Refresher& refresher,
                   const Browses& browses);

}  // namespace nl::mdns
