// The mDNS/DNS-SD querier as a pure state machine (RFC 6762, RFC 6763): packets and the time go in,
// packets to send and browse events come out. No sockets, no threads, no clock of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "mdns/admission.h"
#include "mdns/cache.h"
#include "mdns/clock.h"
#include "mdns/engine_types.h"
#include "mdns/follow_up.h"
#include "mdns/one_shot.h"
#include "mdns/reconfirm.h"
#include "mdns/schedule.h"
#include "mdns/tracker.h"
#include "net/net.h"

namespace nl::mdns {

// Owns the parts and runs them in order: admission of packets, the record cache, the services'
// tracking, the query and refresh schedules, and the writing of queries.
class Engine {
 public:
  explicit Engine(EngineOptions options = {});

  // The interfaces to query on. New ones (or ones whose addresses changed) are queried at once;
  // records learnt on interfaces that are gone are dropped.
  void set_interfaces(std::vector<net::NetworkInterface> interfaces, TimePoint now);
  // Starts continuous querying for a service type; none when the type is not a valid name.
  std::optional<int> add_browse(std::string_view service_type, TimePoint now);
  void remove_browse(int browse);
  void receive(const InboundPacket& packet, TimePoint now);
  // Runs every timer due by `now`: expiry, POOF, queries, one-shot rounds, the TXT wait.
  void advance(TimePoint now);
  // Hints that these instances (full names as the events give them) may be gone: their SRV and
  // address records are asked for again and flushed when nothing answers (reconfirm.h).
  void reconfirm(const std::vector<std::string>& full_names, TimePoint now);
  // The same for every instance known; a change of the interfaces does this by itself.
  void reconfirm_all(TimePoint now);
  // When advance() next has something to do; TimePoint::max() when nothing is pending.
  TimePoint next_deadline() const;

  // Queries to send from port 5353.
  std::vector<OutboundPacket> take_packets();
  // One-shot queries, to send from the one-shot socket.
  std::vector<OutboundPacket> take_one_shot_packets();
  std::vector<EngineEvent> take_events();
  // Whether multicast answers do not reach us on some interface (see one_shot.h).
  bool multicast_blocked() const { return one_shot_.any_closed(); }
  EngineStats stats() const;
  std::size_t cached_records() const { return cache_.size(); }

 private:
  TrackerScope scope(TimePoint now) { return {cache_, refresher_, events_, now}; }
  void accept_response(const Admitted& admitted, TimePoint now);
  void accept_query(const Admitted& admitted, TimePoint now);
  bool enforce_record_cap();
  // False while the door of an interface is not open (one_shot.h): multicast answers do not come.
  bool multicast_answers_arrive() const;
  void send_queries(TimePoint now);
  // Sends on each family of the interface, or only on `only`.
  void send(std::uint32_t interface_index, std::optional<net::Family> only,
            std::vector<Query> questions, TimePoint now);
  // The first asks of a burst on one interface, as one-shot queries too.
  void send_burst_copies(std::uint32_t interface_index, std::vector<Query> questions,
                         TimePoint now);
  // Whether `questions` hold a browse query.
  bool asks_browsed_type(const std::vector<Query>& questions) const;
  bool send_one_shot(std::uint32_t interface_index, net::Family family,
                     std::vector<Query>& questions, std::optional<net::IpAddress> to,
                     TimePoint now);
  void send_rounds(TimePoint now);
  void send_follow_ups(TimePoint now);
  void heard_one_shot_reply(const Admitted& admitted, const InboundPacket& packet, TimePoint now);
  void heard_multicast(std::uint32_t interface_index, TimePoint now);
  // Says when the door of some interface closed or every door is open again.
  void report_door();
  double jitter();

  EngineOptions options_;
  Cache cache_;
  std::vector<net::NetworkInterface> interfaces_;
  Admission admission_;
  ServiceTracker tracker_;
  Refresher refresher_;
  RecentQuestions recent_questions_;
  OneShotRounds one_shot_;
  FollowUps follow_ups_;
  std::size_t one_shot_refused_ = 0;  // rounds past the minute's budget
  Reconfirmer reconfirmer_;
  std::vector<OutboundPacket> packets_;
  std::vector<OutboundPacket> one_shot_packets_;
  std::vector<EngineEvent> events_;
  std::mt19937 random_;
  bool record_cap_reported_ = false;
  bool blocked_reported_ = false;
};

}  // namespace nl::mdns
