#include "mdns/tracker.h"

#include <algorithm>
#include <tuple>

#include "mdns/hash.h"
#include "text/utf8.h"

namespace nl::mdns {
std::string display_name(const Name& name) {
  return text::sanitize_utf8(name_to_text(name));
}

namespace {

// The record last received; of several in one packet, the last one.
const CacheEntry* newest(const std::vector<const CacheEntry*>& entries) {
  const CacheEntry* best = nullptr;
  for (const auto* e : entries) {
    if (!best || std::tie(e->received, e->serial) > std::tie(best->received, best->serial)) {
      best = e;
    }
  }
  return best;
}

EngineEvent event_of(EngineEvent::Kind kind, int browse, std::string full_name) {
  EngineEvent event;
  event.kind = kind;
  event.browse = browse;
  event.full_name = std::move(full_name);
  return event;
}

}  // namespace

// The records a service is resolved from, and the addresses they give.
struct ServiceTracker::Resolution {
  const CacheEntry* srv_entry = nullptr;
  const CacheEntry* txt_entry = nullptr;
  const SrvData* srv = nullptr;
  std::vector<net::IpAddress> addresses;  // sorted, no duplicates
  Fnv1a fingerprint;                      // of the records: the same ones need no new report
};

int ServiceTracker::add_browse(const Name& type,
                               const std::vector<net::NetworkInterface>& interfaces,
                               const TrackerScope& scope) {
  Browse browse;
  browse.id = next_browse_++;
  browse.type = type;
  browse.type_key = NameKey(type);
  browse.type_text = name_to_text(type);
  for (const auto& interface : interfaces) {
    browse.schedules[interface.index] = {scope.now, kFirstInterval};  // first query at once
  }
  const int id = browse.id;
  scope.refresher.want(browses_.emplace(id, std::move(browse)).first->second.type_key, scope.cache);
  update(scope);  // answers already cached count at once
  return id;
}

void ServiceTracker::remove_browse(int browse, Refresher& refresher) {
  browses_.erase(browse);
  refresher.mark_stale();
  refresher.collect(browses_);
}

void ServiceTracker::query_again(std::uint32_t interface_index, TimePoint now) {
  for (auto& [id, browse] : browses_) {
    browse.schedules[interface_index] = {now, kFirstInterval};
    for (auto& [key, service] : browse.services) {
      if (service.missing != Missing::none) service.resolve = {now, kFirstInterval};
    }
  }
}

void ServiceTracker::forget_interface(std::uint32_t interface_index) {
  for (auto& [id, browse] : browses_) browse.schedules.erase(interface_index);
}

void report_limit(bool& reported, std::string message, std::vector<EngineEvent>& events) {
  if (reported) return;
  reported = true;
  EngineEvent event;
  event.kind = EngineEvent::Kind::limit_reached;
  event.message = std::move(message);
  events.push_back(std::move(event));
}

void ServiceTracker::update(const TrackerScope& scope, const Arrivals* arrivals) {
  if (!arrivals) waits_.clear();  // every service is looked at, and waits again if it must
  for (auto& [id, browse] : browses_) {
    std::set<NameKey> touched;  // services to look at
    for (const auto& [key, instance] : present_instances(browse, scope, arrivals)) {
      if (browse.services.count(key)) continue;
      add_service(browse, key, instance, scope);
      if (browse.services.count(key)) touched.insert(key);
    }
    touched.merge(touched_services(browse, arrivals));
    look_at(browse, touched, scope);
  }
  scope.refresher.collect(browses_);
}

void ServiceTracker::update_due(const TrackerScope& scope) {
  std::map<int, std::set<NameKey>> due;  // by browse
  while (!waits_.empty() && waits_.begin()->first <= scope.now) {
    auto wait = waits_.extract(waits_.begin());
    due[wait.mapped().first].insert(std::move(wait.mapped().second));
  }
  for (const auto& [id, keys] : due) {
    auto browse = browses_.find(id);
    if (browse != browses_.end()) look_at(browse->second, keys, scope);
  }
  scope.refresher.collect(browses_);
}

void ServiceTracker::look_at(Browse& browse, const std::set<NameKey>& keys,
                             const TrackerScope& scope) {
  for (const auto& key : keys) {
    auto it = browse.services.find(key);
    if (it == browse.services.end() || update_service(browse, key, it->second, scope)) continue;
    // Its SRV or address records expired unanswered: the device is gone, whatever the PTR's
    // TTL says. Its PTR goes too, so that an answer to the next query lists it again.
    const RData data = it->second.instance;
    scope.cache.remove(browse.type, rr_type::ptr, &data);
    remove_service(browse, it, scope);
  }
}

// The instances to list: those new in `arrivals`; without arrivals, all the cache holds, and the
// services it no longer holds are removed.
std::map<NameKey, Name> ServiceTracker::present_instances(Browse& browse, const TrackerScope& scope,
                                                          const Arrivals* arrivals) {
  std::map<NameKey, Name> present;
  if (arrivals) {
    for (const auto& [type_key, instance] : arrivals->new_instances) {
      if (type_key == browse.type_key) present.emplace(NameKey(instance), instance);
    }
    return present;
  }
  for (const auto* entry : scope.cache.find(browse.type_key, rr_type::ptr)) {
    const auto& instance = std::get<Name>(entry->record.data);
    present.emplace(NameKey(instance), instance);
  }
  std::erase_if(browse.services, [&](const auto& service) {
    if (present.count(service.first)) return false;
    say_removed(browse, service.first, service.second, scope);
    return true;
  });
  return present;
}

// Every service without `arrivals`; else those whose instance or SRV target the records named.
std::set<NameKey> ServiceTracker::touched_services(const Browse& browse,
                                                   const Arrivals* arrivals) const {
  std::set<NameKey> touched;
  if (!arrivals) {
    for (const auto& [key, service] : browse.services) touched.insert(key);
    return touched;
  }
  for (const auto& name : arrivals->names) {
    if (browse.services.count(name)) touched.insert(name);
    const auto [first, last] = browse.by_target.equal_range(name);
    for (auto it = first; it != last; ++it) touched.insert(it->second);
  }
  return touched;
}

void ServiceTracker::add_service(Browse& browse, const NameKey& key, const Name& instance,
                                 const TrackerScope& scope) {
  if (browse.services.size() >= options_.max_services_per_browse) {
    // Keep what is resolved; of the rest, the oldest goes, and the newcomer is the newest.
    auto victim = browse.services.end();
    for (auto it = browse.services.begin(); it != browse.services.end(); ++it) {
      if (it->second.reported) continue;
      if (victim == browse.services.end() || it->second.serial < victim->second.serial) {
        victim = it;
      }
    }
    report_limit(service_cap_reported_,
                 "too many services of type " + browse.type_text + ": keeping " +
                     std::to_string(options_.max_services_per_browse) +
                     ", the oldest unresolved are dropped",
                 scope.events);
    const RData data = victim == browse.services.end() ? instance : victim->second.instance;
    scope.cache.remove(browse.type, rr_type::ptr, &data);
    if (victim == browse.services.end()) return;
    remove_service(browse, victim, scope);
  }
  Service service;
  service.instance = instance;
  service.serial = next_service_serial_++;
  scope.events.push_back(
      event_of(EngineEvent::Kind::service_found, browse.id, display_name(instance)));
  browse.services.emplace(key, std::move(service));
  scope.refresher.want(key, scope.cache);
}

void ServiceTracker::remove_service(Browse& browse, std::map<NameKey, Service>::iterator service,
                                    const TrackerScope& scope) {
  say_removed(browse, service->first, service->second, scope);
  browse.services.erase(service);
}

void ServiceTracker::say_removed(Browse& browse, const NameKey& key, const Service& service,
                                 const TrackerScope& scope) {
  scope.events.push_back(
      event_of(EngineEvent::Kind::service_removed, browse.id, display_name(service.instance)));
  unlink_target(browse, key, service);
  scope.refresher.mark_stale();
}

void ServiceTracker::unlink_target(Browse& browse, const NameKey& key, const Service& service) {
  const auto [first, last] = browse.by_target.equal_range(service.target_key);
  for (auto it = first; it != last; ++it) {
    if (it->second == key) {
      browse.by_target.erase(it);
      return;
    }
  }
}

bool ServiceTracker::update_service(Browse& browse, const NameKey& key, Service& service,
                                    const TrackerScope& scope) {
  Resolution resolution;
  resolution.srv_entry = newest(scope.cache.find(key, rr_type::srv));
  resolution.txt_entry = newest(scope.cache.find(key, rr_type::txt));
  if (service.reported && !resolution.srv_entry) return false;
  // Which records the view is built from: when they are the ones of the last report, nothing
  // needs building (answers to every query repeat the same records).
  resolution.fingerprint.mix(resolution.srv_entry ? resolution.srv_entry->serial + 1 : 0);
  resolution.fingerprint.mix(resolution.txt_entry ? resolution.txt_entry->serial + 1 : 0);
  if (resolution.srv_entry) {
    resolution.srv = &std::get<SrvData>(resolution.srv_entry->record.data);
    follow_target(browse, key, service, resolution.srv->target, scope);
    // The host the service was resolved on has no address left: it is gone.
    if (!collect_addresses(service, scope.cache, resolution)) return false;
  }
  flag_missing(service, resolution, scope.now);
  settle_and_report(browse, key, service, resolution, scope);
  return true;
}

void ServiceTracker::follow_target(Browse& browse, const NameKey& key, Service& service,
                                   const Name& target, const TrackerScope& scope) {
  if (service.target == target) return;
  service.target = target;
  if (!service.target_key.empty()) scope.refresher.mark_stale();  // the old one may be no one's
  unlink_target(browse, key, service);
  service.target_key = NameKey(target);
  browse.by_target.emplace(service.target_key, key);
  scope.refresher.want(service.target_key, scope.cache);
}

// False when the host the service was reported on has no address left.
bool ServiceTracker::collect_addresses(const Service& service, const Cache& cache,
                                       Resolution& resolution) const {
  // Addresses flushed or said goodbye to still count until they go, but only while no live
  // one replaces them: a host that moved to a new address is reported there at once.
  std::vector<const CacheEntry*> entries = cache.find(service.target_key, rr_type::a);
  for (const auto* e : cache.find(service.target_key, rr_type::aaaa)) entries.push_back(e);
  if (entries.empty() && service.reported && same_name(service.target, service.reported_target)) {
    return false;
  }
  const bool any_live =
      std::any_of(entries.begin(), entries.end(), [](const CacheEntry* e) { return !e->doomed; });
  auto& addresses = resolution.addresses;
  for (const auto* e : entries) {
    if (any_live && e->doomed) continue;
    resolution.fingerprint.mix(e->serial * 2 + (e->doomed ? 1 : 0));
    auto address = std::get<net::IpAddress>(e->record.data);
    if (!address.is_v4() && address.is_link_local()) address.scope_id = e->interface_index;
    addresses.push_back(address);
  }
  std::sort(addresses.begin(), addresses.end());
  addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());
  return true;
}

// RFC 6763 §12: what the answers left out is asked for, SRV and TXT of the instance, then the
// addresses of the SRV target.
void ServiceTracker::flag_missing(Service& service, const Resolution& resolution,
                                  TimePoint now) const {
  const auto& addresses = resolution.addresses;
  Missing missing = Missing::none;
  if (!resolution.srv) missing = missing | Missing::srv;
  if (!resolution.txt_entry) missing = missing | Missing::txt;
  if (resolution.srv && addresses.empty()) missing = missing | Missing::address;
  if (resolution.srv && !addresses.empty() && service.family_queries < kFamilyQueryLimit) {
    if (!addresses.front().is_v4()) missing = missing | Missing::ipv4;  // sorted: IPv4 first
    if (addresses.back().is_v4()) missing = missing | Missing::ipv6;
  }
  if (missing == service.missing) return;
  service.missing = missing;
  if (missing != Missing::none) service.resolve = {now + options_.resolve_delay, kFirstInterval};
}

void ServiceTracker::settle_and_report(const Browse& browse, const NameKey& key, Service& service,
                                       Resolution& resolution, const TrackerScope& scope) {
  const TimePoint now = scope.now;
  if (!resolution.srv || resolution.addresses.empty()) {
    service.complete_since.reset();
    service.change_seen.reset();
    return;
  }
  if (!service.complete_since) service.complete_since = now;
  const TimePoint txt_given_up = *service.complete_since + options_.txt_wait;
  if (!resolution.txt_entry && now < txt_given_up) {
    waits_.emplace(txt_given_up, std::pair(browse.id, key));
    return;
  }
  const std::uint64_t fingerprint = resolution.fingerprint.value();
  if (service.reported && service.reported_from == fingerprint) {
    service.change_seen.reset();
    return;
  }
  ResolvedService resolved;
  resolved.service_type = browse.type_text;
  resolved.full_name = display_name(service.instance);
  resolved.host_name = display_name(resolution.srv->target);
  resolved.port = resolution.srv->port;
  resolved.addresses = std::move(resolution.addresses);
  if (resolution.txt_entry) {
    resolved.txt = txt_properties(std::get<TxtData>(resolution.txt_entry->record.data).strings);
  }
  if (service.reported && *service.reported == resolved) {
    service.reported_from = fingerprint;
    service.change_seen.reset();
    return;
  }
  // Answers come in bursts (one per family, say: A over IPv4, AAAA over IPv6): let the burst land
  // so that one event carries it all.
  if (!service.change_seen) service.change_seen = now;
  if (now < *service.change_seen + options_.settle) {
    waits_.emplace(*service.change_seen + options_.settle, std::pair(browse.id, key));
    return;
  }
  service.change_seen.reset();
  service.reported_from = fingerprint;
  service.reported = resolved;
  service.reported_target = resolution.srv->target;
  auto event = event_of(EngineEvent::Kind::service_resolved, browse.id, resolved.full_name);
  event.resolved = std::move(resolved);
  scope.events.push_back(std::move(event));
}

}  // namespace nl::mdns
