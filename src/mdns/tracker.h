// The services of each browse: found from PTR records, resolved from the cached SRV, TXT and
// address records, reported once a burst of answers has settled, removed when their records go.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "mdns/browse.h"
#include "mdns/cache.h"
#include "mdns/engine_types.h"
#include "mdns/schedule.h"

namespace nl::mdns {

// What one response brought: the names of its cached records and the instances new to the cache.
struct Arrivals {
  std::unordered_set<NameKey> names;
  std::vector<std::pair<NameKey, Name>> new_instances;  // type, instance
};

// What a tracker call works on, lent by the engine for the call.
struct TrackerScope {
  Cache& cache;
  Refresher& refresher;
  std::vector<EngineEvent>& events;
  TimePoint now;
};

// A name as events carry it: the dotted text with invalid UTF-8 replaced.
std::string display_name(const Name& name);

// A limit_reached event, once: `reported` remembers that it was said.
void report_limit(bool& reported, std::string message, std::vector<EngineEvent>& events);

class ServiceTracker {
 public:
  explicit ServiceTracker(const EngineOptions& options) : options_(options) {}

  // Starts a browse, queried at once on every interface given.
  int add_browse(const Name& type, const std::vector<net::NetworkInterface>& interfaces,
                 const TrackerScope& scope);
  void remove_browse(int browse, Refresher& refresher);
  // A new link or new addresses on one (another network, RFC 6762 §10.3): ask again at once.
  void query_again(std::uint32_t interface_index, TimePoint now);
  void forget_interface(std::uint32_t interface_index);
  // All services when `arrivals` is null (after expiry, eviction, a flush); else those a response
  // touched.
  void update(const TrackerScope& scope, const Arrivals* arrivals = nullptr);
  // The services whose settle or TXT wait has ended by `scope.now`.
  void update_due(const TrackerScope& scope);

  Browses& browses() { return browses_; }
  const Browses& browses() const { return browses_; }
  // No settle or TXT wait ends before this.
  TimePoint timer_deadline() const {
    return waits_.empty() ? TimePoint::max() : waits_.begin()->first;
  }

 private:
  struct Resolution;

  std::map<NameKey, Name> present_instances(Browse& browse, const TrackerScope& scope,
                                            const Arrivals* arrivals);
  std::set<NameKey> touched_services(const Browse& browse, const Arrivals* arrivals) const;
  // Brings these services up to date; those whose records expired go.
  void look_at(Browse& browse, const std::set<NameKey>& keys, const TrackerScope& scope);
  void add_service(Browse& browse, const NameKey& key, const Name& instance,
                   const TrackerScope& scope);
  void remove_service(Browse& browse, std::map<NameKey, Service>::iterator service,
                      const TrackerScope& scope);
  // The removal's event and bookkeeping; the caller erases the service.
  void say_removed(Browse& browse, const NameKey& key, const Service& service,
                   const TrackerScope& scope);
  void unlink_target(Browse& browse, const NameKey& key, const Service& service);
  // False when the records the service was resolved from have expired: it is gone.
  bool update_service(Browse& browse, const NameKey& key, Service& service,
                      const TrackerScope& scope);
  void follow_target(Browse& browse, const NameKey& key, Service& service, const Name& target,
                     const TrackerScope& scope);
  bool collect_addresses(const Service& service, const Cache& cache, Resolution& resolution) const;
  void flag_missing(Service& service, const Resolution& resolution, TimePoint now) const;
  void settle_and_report(const Browse& browse, const NameKey& key, Service& service,
                         Resolution& resolution, const TrackerScope& scope);

  EngineOptions options_;
  Browses browses_;
  int next_browse_ = 1;
  std::uint64_t next_service_serial_ = 0;
  // When a service's settle or TXT wait ends (browse, service): looked at again then, alone. An
  // entry may outlive its wait (the service reported or gone): it is looked at once for nothing.
  std::multimap<TimePoint, std::pair<int, NameKey>> waits_;
  bool service_cap_reported_ = false;
};

}  // namespace nl::mdns
