// The mDNS/DNS-SD querier as a pure state machine (RFC 6762, RFC 6763): packets and the time go in,
// packets to send and browse events come out. No sockets, no threads, no clock of its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "mdns/cache.h"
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
  // Runs every timer due by `now`: expiry, POOF, queries, the TXT wait.
  void advance(TimePoint now);
  // When advance() next has something to do; TimePoint::max() when nothing is pending.
  TimePoint next_deadline() const;

  std::vector<OutboundPacket> take_packets();
  std::vector<EngineEvent> take_events();
  const EngineStats& stats() const { return stats_; }
  std::size_t cached_records() const { return cache_.size(); }

 private:
  struct Schedule {
    TimePoint next;
    Clock::duration interval{};
  };
  struct Service {
    Name instance;
    TimePoint first_seen;
    std::uint64_t serial = 0;
    bool resolved_once = false;
    std::optional<ResolvedService> reported;
    std::uint64_t reported_from = 0;          // fingerprint of the records behind `reported`
    std::optional<TimePoint> complete_since;  // since when SRV and addresses are known
    bool waiting_for_txt = false;
    std::optional<TimePoint> change_seen;  // the resolved data differs from the last report
    int missing = 0;                       // bits of what is asked for
    int family_queries = 0;                // asks for the address family not heard of yet
    Schedule resolve;
    Name target;  // of the SRV record, once known
    std::string target_key;
    Name reported_target;  // the host of the last report
  };
  struct Browse {
    int id = 0;
    Name type;
    std::string type_key;
    std::string type_text;
    std::map<std::uint32_t, Schedule> schedules;                  // by interface
    std::map<std::string, Service> services;                      // by name_key of the instance
    std::unordered_multimap<std::string, std::string> by_target;  // SRV target key -> instance key
  };
  struct Query {
    Name name;
    std::uint16_t type;
    bool unicast = false;  // QU: a first query, which any responder may answer at once
  };
  // What one response brought: the names of its cached records and the instances new to the cache.
  struct Arrivals {
    std::unordered_set<std::string> names;                    // name keys
    std::vector<std::pair<std::string, Name>> new_instances;  // type key, instance
  };

  void accept_response(const Message& message, std::uint32_t interface_index, net::Family family,
                       TimePoint now);
  void accept_query(const Message& message, std::uint32_t interface_index, TimePoint now);
  bool is_own_echo(const InboundPacket& packet, TimePoint now);
  bool worth_caching(const ResourceRecord& record, const std::string& key) const;
  bool on_link(const InboundPacket& packet, const net::NetworkInterface& interface) const;
  bool enforce_record_cap();
  // All services when `arrivals` is null (after expiry, on timers); else those a response touched.
  void update_services(TimePoint now, const Arrivals* arrivals = nullptr);
  void add_service(Browse& browse, const std::string& key, const Name& instance, TimePoint now);
  void remove_service(Browse& browse, std::map<std::string, Service>::iterator service);
  void unlink_target(Browse& browse, const std::string& key, const Service& service);
  // False when the records the service was resolved from have expired: it is gone.
  bool update_service(Browse& browse, const std::string& key, Service& service, TimePoint now);
  void want(const std::string& key);  // records of this name are needed from now on
  void collect_wanted();              // drops what is no longer needed
  void send_queries(TimePoint now);
  void collect_refreshes(TimePoint now,
                         std::map<std::pair<std::uint32_t, net::Family>, std::vector<Query>>& due);
  void build_packets(std::uint32_t interface_index, std::optional<net::Family> only,
                     std::vector<Query> questions, TimePoint now);
  void limit_reached(bool& reported, std::string message);
  const net::NetworkInterface* find_interface(std::uint32_t index) const;
  double jitter();

  EngineOptions options_;
  Cache cache_;
  std::vector<net::NetworkInterface> interfaces_;
  std::map<int, Browse> browses_;
  int next_browse_ = 1;
  std::uint64_t next_service_serial_ = 0;
  std::unordered_set<std::string> wanted_;         // name keys a browse needs records of
  bool wanted_stale_ = false;                      // may hold names no longer needed
  TimePoint refresh_deadline_ = TimePoint::min();  // no refresh is due before this
  TimePoint timer_deadline_ = TimePoint::min();    // no settle or TXT wait ends before this
  std::vector<OutboundPacket> packets_;
  std::vector<EngineEvent> events_;
  std::deque<std::pair<std::uint64_t, TimePoint>> sent_;  // hashes of our recent packets
  std::mt19937 random_;
  EngineStats stats_;
  bool record_cap_reported_ = false;
  bool service_cap_reported_ = false;
};

}  // namespace nl::mdns
