#include "mdns/engine.h"

#include <algorithm>
#include <set>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "text/utf8.h"

namespace nl::mdns {
namespace {

using std::chrono::seconds;

constexpr Clock::duration kFirstInterval = seconds(1);
constexpr Clock::duration kMaxInterval = std::chrono::hours(1);          // RFC 6762 §5.2
constexpr Clock::duration kEchoMemory = std::chrono::milliseconds(500);  // loopback is quick
// Once a refresh query is due on a link, records due within this fraction of their TTL join it: the
// answers come back together, so the records stay in step and later refreshes share packets too.
constexpr double kRefreshBatch = 0.04;  // under the 5% between refresh steps

enum Missing { kSrv = 1, kTxt = 2, kAddress = 4, kIpv4 = 8, kIpv6 = 16 };
// A host's A and AAAA records often travel apart (some responders send A over IPv4 only): when one
// family came and the other did not, it is asked for this many times before the host counts as
// single-family. Five asks (20 ms, 1, 3, 7 and 15 s) see a lone copy through heavy loss.
constexpr int kFamilyQueryLimit = 5;

std::uint64_t fnv1a(std::span<const std::uint8_t> data) {
  std::uint64_t hash = 14695981039346656037ull;
  for (auto byte : data) hash = (hash ^ byte) * 1099511628211ull;
  return hash;
}

bool is_multicast(const net::IpAddress& address) {
  return address.is_v4() ? (address.bytes[0] & 0xF0) == 0xE0 : address.bytes[0] == 0xFF;
}

bool same_prefix(const net::IpAddress& a, const net::IpAddress& b, int bits) {
  if (a.family != b.family) return false;
  bits = std::min(bits, a.is_v4() ? 32 : 128);
  for (int i = 0; i < bits / 8; ++i) {
    if (a.bytes[static_cast<std::size_t>(i)] != b.bytes[static_cast<std::size_t>(i)]) return false;
  }
  if (bits % 8 == 0) return true;
  const auto mask = static_cast<std::uint8_t>(0xFF << (8 - bits % 8));
  const auto i = static_cast<std::size_t>(bits / 8);
  return (a.bytes[i] & mask) == (b.bytes[i] & mask);
}

bool is_link_local(const net::IpAddress& address) {
  if (address.is_v4()) return address.bytes[0] == 169 && address.bytes[1] == 254;
  return address.bytes[0] == 0xFE && (address.bytes[1] & 0xC0) == 0x80;
}

std::string display_name(const Name& name) {
  return text::sanitize_utf8(name_to_text(name));
}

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

Clock::duration doubled(Clock::duration interval) {
  return std::min(interval * 2, kMaxInterval);
}

Clock::duration of_ttl(std::uint32_t ttl, double fraction) {
  return std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(static_cast<double>(ttl) * fraction));
}

}  // namespace

Engine::Engine(EngineOptions options) : options_(options), random_(options.seed) {}

double Engine::jitter() {
  return std::uniform_real_distribution<double>(0.0, 0.02)(random_);
}

const net::NetworkInterface* Engine::find_interface(std::uint32_t index) const {
  for (const auto& interface : interfaces_) {
    if (interface.index == index) return &interface;
  }
  return nullptr;
}

void Engine::set_interfaces(std::vector<net::NetworkInterface> interfaces, TimePoint now) {
  for (const auto& old : interfaces_) {
    const bool kept = std::any_of(interfaces.begin(), interfaces.end(),
                                  [&](const auto& i) { return i.index == old.index; });
    if (kept) continue;
    cache_.remove_interface(old.index);
    for (auto& [id, browse] : browses_) browse.schedules.erase(old.index);
  }
  for (const auto& interface : interfaces) {
    const auto* old = find_interface(interface.index);
    if (old && old->addresses == interface.addresses) continue;
    // A new link, or a new address on one (another network, RFC 6762 §10.3): ask again at once.
    for (auto& [id, browse] : browses_) {
      browse.schedules[interface.index] = {now, kFirstInterval};
      for (auto& [key, service] : browse.services) {
        if (service.missing) service.resolve = {now, kFirstInterval};
      }
    }
  }
  interfaces_ = std::move(interfaces);
  update_services(now);
}

std::optional<int> Engine::add_browse(std::string_view service_type, TimePoint now) {
  auto type = name_from_text(service_type);
  if (!type) return std::nullopt;
  Browse browse;
  browse.id = next_browse_++;
  browse.type = *type;
  browse.type_key = name_key(*type);
  browse.type_text = name_to_text(*type);
  for (const auto& interface : interfaces_) {
    browse.schedules[interface.index] = {now, kFirstInterval};  // first query at once
  }
  const int id = browse.id;
  want(browses_.emplace(id, std::move(browse)).first->second.type_key);
  update_services(now);  // answers already cached count at once
  return id;
}

void Engine::remove_browse(int browse) {
  browses_.erase(browse);
  wanted_stale_ = true;
  collect_wanted();
}

bool Engine::on_link(const InboundPacket& packet, const net::NetworkInterface& interface) const {
  // RFC 6762 §11: a response sent to the group, or with IP TTL 255, or from an address on this
  // link, is from the local link; anything else addressed to us is not.
  if (is_multicast(packet.destination) || packet.hop_limit == 255) return true;
  const auto& source = packet.source.address;
  if (is_link_local(source)) return true;
  return std::any_of(interface.addresses.begin(), interface.addresses.end(), [&](const auto& a) {
    return same_prefix(a.address, source, a.prefix_length);
  });
}

void Engine::receive(const InboundPacket& arrived, TimePoint now) {
  InboundPacket packet = arrived;
  const auto* interface = find_interface(packet.interface_index);
  if (!interface && packet.interface_index == 0) {
    // The transport could not tell the arrival interface: the one whose subnet holds the source.
    for (const auto& candidate : interfaces_) {
      for (const auto& a : candidate.addresses) {
        if (same_prefix(a.address, packet.source.address, a.prefix_length)) interface = &candidate;
      }
    }
    if (interface) packet.interface_index = interface->index;
  }
  auto message = parse_message(packet.data);
  if (!interface || !message || message->opcode() != 0) {
    ++stats_.packets_dropped;
    return;
  }
  if (message->is_response()) {
    // RFC 6762 §6: responses must come from port 5353; §18.11: a non-zero rcode is ignored.
    if (packet.source.port != net::kMdnsPort || message->rcode() != 0 ||
        !on_link(packet, *interface)) {
      ++stats_.packets_dropped;
      return;
    }
    ++stats_.packets_accepted;
    accept_response(*message, packet.interface_index, packet.source.address.family, now);
    return;
  }
  // Queries serve only for POOF. One from another port is a one-shot query (RFC 6762 §6.7): its
  // answers go by unicast, so their absence here tells nothing. Our own queries loop back.
  if (packet.source.port != net::kMdnsPort) return;
  if (is_own_echo(packet, now)) return;
  ++stats_.packets_accepted;
  accept_query(*message, packet.interface_index, now);
}

bool Engine::is_own_echo(const InboundPacket& packet, TimePoint now) {
  while (!sent_.empty() && now - sent_.front().second > kEchoMemory) sent_.pop_front();
  const bool from_us = std::any_of(interfaces_.begin(), interfaces_.end(), [&](const auto& i) {
    return std::any_of(i.addresses.begin(), i.addresses.end(),
                       [&](const auto& a) { return a.address == packet.source.address; });
  });
  if (!from_us) return false;
  const auto hash = fnv1a(packet.data);
  return std::any_of(sent_.begin(), sent_.end(), [&](const auto& s) { return s.first == hash; });
}

bool Engine::worth_caching(const ResourceRecord& record, const std::string& key) const {
  // Data the parser could not read as its type is of no use (and is never read as that type).
  const bool shaped = std::visit(
      [&](const auto& data) {
        using T = std::decay_t<decltype(data)>;
        switch (record.type) {
          case rr_type::a:
          case rr_type::aaaa:
            return std::is_same_v<T, net::IpAddress>;
          case rr_type::ptr:
            return std::is_same_v<T, Name>;
          case rr_type::srv:
            return std::is_same_v<T, SrvData>;
          case rr_type::txt:
            return std::is_same_v<T, TxtData>;
          default:
            return false;
        }
      },
      record.data);
  if (!shaped) return false;
  switch (record.type) {
    case rr_type::a:
    case rr_type::aaaa:
      return true;
    case rr_type::ptr:
      return wanted_.count(key) != 0;
    case rr_type::srv:
    case rr_type::txt: {
      if (wanted_.count(key)) return true;
      // An instance of a browsed type (RFC 6763 §4.1) arriving with its PTR.
      if (record.name.labels.size() < 2) return false;
      Name parent{{record.name.labels.begin() + 1, record.name.labels.end()}};
      return std::any_of(browses_.begin(), browses_.end(),
                         [&](const auto& b) { return same_name(b.second.type, parent); });
    }
    default:
      return false;
  }
}

void Engine::accept_response(const Message& message, std::uint32_t interface_index,
                             net::Family family, TimePoint now) {
  Arrivals arrivals;
  // The authority section of a response only matters to probing (RFC 6762 §8.2).
  for (const auto* section : {&message.answers, &message.additionals}) {
    for (const auto& record : *section) {
      auto key = name_key(record.name);
      if (!worth_caching(record, key)) continue;
      const bool added = cache_.insert(record, interface_index, family, now, jitter());
      if (added && record.type == rr_type::ptr) {
        arrivals.new_instances.emplace_back(key, std::get<Name>(record.data));
      }
      arrivals.names.insert(std::move(key));
      if (record.ttl > 0)
        refresh_deadline_ = std::min(refresh_deadline_, now + of_ttl(record.ttl, 0.8));
    }
  }
  // Eviction may have taken anything: then every service is looked at.
  const bool evicted = enforce_record_cap();
  update_services(now, evicted ? nullptr : &arrivals);
}

void Engine::accept_query(const Message& message, std::uint32_t interface_index, TimePoint now) {
  // With TC set the known answers go on in later packets (RFC 6762 §7.2): not a complete list.
  if (message.truncated()) return;
  for (const auto& question : message.questions) {
    // A QU question is answered by unicast (RFC 6762 §5.4), which we would not see.
    if (question.unicast_response) continue;
    cache_.observe_query(question, message.answers, interface_index, now);
  }
}

void Engine::limit_reached(bool& reported, std::string message) {
  if (reported) return;
  reported = true;
  EngineEvent event;
  event.kind = EngineEvent::Kind::limit_reached;
  event.message = std::move(message);
  events_.push_back(std::move(event));
}

bool Engine::enforce_record_cap() {
  if (cache_.size() <= options_.max_records) return false;
  // Make room for a tenth more at once, so that a flood does not rank the cache on every record.
  const std::size_t keep = options_.max_records - options_.max_records / 10;
  cache_.evict(cache_.size() - keep, [this](const std::string& key, const CacheEntry&) {
    return wanted_.count(key) != 0;
  });
  limit_reached(record_cap_reported_, "too many mDNS records on the network: keeping " +
                                          std::to_string(options_.max_records) +
                                          ", the oldest and least needed are dropped");
  return true;
}

void Engine::update_services(TimePoint now, const Arrivals* arrivals) {
  if (!arrivals) timer_deadline_ = TimePoint::max();
  for (auto& [id, browse] : browses_) {
    std::map<std::string, Name> present;  // instances to list
    if (arrivals) {
      for (const auto& [type_key, instance] : arrivals->new_instances) {
        if (type_key == browse.type_key) present.emplace(name_key(instance), instance);
      }
    } else {
      for (const auto* entry : cache_.find(browse.type_key, rr_type::ptr)) {
        const auto& instance = std::get<Name>(entry->record.data);
        present.emplace(name_key(instance), instance);
      }
      for (auto it = browse.services.begin(); it != browse.services.end();) {
        auto next = std::next(it);
        if (!present.count(it->first)) remove_service(browse, it);
        it = next;
      }
    }
    std::set<std::string> touched;  // services to look at
    for (const auto& [key, instance] : present) {
      if (browse.services.count(key)) continue;
      add_service(browse, key, instance, now);
      if (browse.services.count(key)) touched.insert(key);
    }
    if (arrivals) {
      for (const auto& name : arrivals->names) {
        if (browse.services.count(name)) touched.insert(name);
        const auto [first, last] = browse.by_target.equal_range(name);
        for (auto it = first; it != last; ++it) touched.insert(it->second);
      }
    } else {
      for (const auto& [key, service] : browse.services) touched.insert(key);
    }
    for (const auto& key : touched) {
      auto it = browse.services.find(key);
      if (it == browse.services.end() || update_service(browse, key, it->second, now)) continue;
      // Its SRV or address records expired unanswered: the device is gone, whatever the PTR's
      // TTL says. Its PTR goes too, so that an answer to the next query lists it again.
      const RData data = it->second.instance;
      cache_.remove(browse.type, rr_type::ptr, &data);
      remove_service(browse, it);
    }
  }
  collect_wanted();
}

void Engine::add_service(Browse& browse, const std::string& key, const Name& instance,
                         TimePoint now) {
  if (browse.services.size() >= options_.max_services_per_browse) {
    // Keep what is resolved; of the rest, the oldest goes, and the newcomer is the newest.
    auto victim = browse.services.end();
    for (auto it = browse.services.begin(); it != browse.services.end(); ++it) {
      if (it->second.resolved_once) continue;
      if (victim == browse.services.end() || it->second.serial < victim->second.serial) {
        victim = it;
      }
    }
    limit_reached(service_cap_reported_, "too many services of type " + browse.type_text +
                                             ": keeping " +
                                             std::to_string(options_.max_services_per_browse) +
                                             ", the oldest unresolved are dropped");
    if (victim == browse.services.end()) {
      const RData data = instance;
      cache_.remove(browse.type, rr_type::ptr, &data);
      return;
    }
    const RData data = victim->second.instance;
    cache_.remove(browse.type, rr_type::ptr, &data);
    remove_service(browse, victim);
  }
  Service service;
  service.instance = instance;
  service.first_seen = now;
  service.serial = next_service_serial_++;
  EngineEvent event;
  event.kind = EngineEvent::Kind::service_found;
  event.browse = browse.id;
  event.full_name = display_name(instance);
  events_.push_back(std::move(event));
  browse.services.emplace(key, std::move(service));
  want(key);
}

void Engine::remove_service(Browse& browse, std::map<std::string, Service>::iterator service) {
  EngineEvent event;
  event.kind = EngineEvent::Kind::service_removed;
  event.browse = browse.id;
  event.full_name = display_name(service->second.instance);
  events_.push_back(std::move(event));
  unlink_target(browse, service->first, service->second);
  browse.services.erase(service);
  wanted_stale_ = true;
}

void Engine::unlink_target(Browse& browse, const std::string& key, const Service& service) {
  const auto [first, last] = browse.by_target.equal_range(service.target_key);
  for (auto it = first; it != last; ++it) {
    if (it->second == key) {
      browse.by_target.erase(it);
      return;
    }
  }
}

bool Engine::update_service(Browse& browse, const std::string& key, Service& service,
                            TimePoint now) {
  const CacheEntry* srv_entry = newest(cache_.find(key, rr_type::srv));
  const CacheEntry* txt_entry = newest(cache_.find(key, rr_type::txt));
  const SrvData* srv = srv_entry ? &std::get<SrvData>(srv_entry->record.data) : nullptr;
  if (service.reported && !srv_entry) return false;

  // Which records the view is built from: when they are the ones of the last report, nothing
  // needs building (answers to every query repeat the same records).
  std::uint64_t fingerprint = 14695981039346656037ull;
  auto mix = [&](std::uint64_t value) { fingerprint = (fingerprint ^ value) * 1099511628211ull; };
  mix(srv_entry ? srv_entry->serial + 1 : 0);
  mix(txt_entry ? txt_entry->serial + 1 : 0);

  std::vector<net::IpAddress> addresses;
  if (srv) {
    if (service.target != srv->target) {
      service.target = srv->target;
      if (!service.target_key.empty()) wanted_stale_ = true;  // the old one may be no one's now
      unlink_target(browse, key, service);
      service.target_key = name_key(srv->target);
      browse.by_target.emplace(service.target_key, key);
      want(service.target_key);
    }
    // Addresses flushed or said goodbye to still count until they go, but only while no live
    // one replaces them: a host that moved to a new address is reported there at once.
    std::vector<const CacheEntry*> entries = cache_.find(service.target_key, rr_type::a);
    for (const auto* e : cache_.find(service.target_key, rr_type::aaaa)) entries.push_back(e);
    // The host the service was resolved on has no address left: it is gone.
    if (entries.empty() && service.reported && same_name(service.target, service.reported_target)) {
      return false;
    }
    const bool any_live =
        std::any_of(entries.begin(), entries.end(), [](const CacheEntry* e) { return !e->doomed; });
    for (const auto* e : entries) {
      if (any_live && e->doomed) continue;
      mix(e->serial * 2 + (e->doomed ? 1 : 0));
      auto address = std::get<net::IpAddress>(e->record.data);
      if (!address.is_v4() && is_link_local(address)) address.scope_id = e->interface_index;
      addresses.push_back(address);
    }
    std::sort(addresses.begin(), addresses.end());
    addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());
  }

  // RFC 6763 §12: what the answers left out is asked for, SRV and TXT of the instance, then the
  // addresses of the SRV target.
  int missing =
      (srv ? 0 : kSrv) | (txt_entry ? 0 : kTxt) | (srv && addresses.empty() ? kAddress : 0);
  if (srv && !addresses.empty() && service.family_queries < kFamilyQueryLimit) {
    const bool has_v4 = addresses.front().is_v4();  // sorted: IPv4 first
    const bool has_v6 = !addresses.back().is_v4();
    if (!has_v4) missing |= kIpv4;
    if (!has_v6) missing |= kIpv6;
  }
  if (missing != service.missing) {
    service.missing = missing;
    if (missing) service.resolve = {now + options_.resolve_delay, kFirstInterval};
  }

  service.waiting_for_txt = false;
  if (!srv || addresses.empty()) {
    service.complete_since.reset();
    service.change_seen.reset();
    return true;
  }
  if (!service.complete_since) service.complete_since = now;
  if (!txt_entry && now < *service.complete_since + options_.txt_wait) {
    service.waiting_for_txt = true;
    timer_deadline_ = std::min(timer_deadline_, *service.complete_since + options_.txt_wait);
    return true;
  }
  if (service.reported && service.reported_from == fingerprint) {
    service.change_seen.reset();
    return true;
  }
  ResolvedService resolved;
  resolved.service_type = browse.type_text;
  resolved.full_name = display_name(service.instance);
  resolved.host_name = display_name(srv->target);
  resolved.port = srv->port;
  resolved.addresses = std::move(addresses);
  if (txt_entry) resolved.txt = txt_properties(std::get<TxtData>(txt_entry->record.data).strings);
  if (service.reported && *service.reported == resolved) {
    service.reported_from = fingerprint;
    service.change_seen.reset();
    return true;
  }
  // Answers come in bursts (one per family, say: A over IPv4, AAAA over IPv6): let the burst land
  // so that one event carries it all.
  if (!service.change_seen) service.change_seen = now;
  if (now < *service.change_seen + options_.settle) {
    timer_deadline_ = std::min(timer_deadline_, *service.change_seen + options_.settle);
    return true;
  }
  service.change_seen.reset();
  service.reported_from = fingerprint;
  service.reported = resolved;
  service.reported_target = srv->target;
  service.resolved_once = true;
  EngineEvent event;
  event.kind = EngineEvent::Kind::service_resolved;
  event.browse = browse.id;
  event.full_name = resolved.full_name;
  event.resolved = std::move(resolved);
  events_.push_back(std::move(event));
  return true;
}

void Engine::want(const std::string& key) {
  if (!wanted_.insert(key).second) return;
  // Its records were cached without a refresh schedule that counted.
  for (const auto* e : cache_.find(key, rr_type::any)) {
    if (!e->doomed && e->refresh_step < kRefreshSteps) {
      refresh_deadline_ = std::min(refresh_deadline_, e->refresh_time(e->refresh_step));
    }
  }
}

void Engine::collect_wanted() {
  // Only what is no longer wanted goes: no refresh becomes due earlier.
  if (!wanted_stale_) return;
  wanted_stale_ = false;
  wanted_.clear();
  for (const auto& [id, browse] : browses_) {
    wanted_.insert(browse.type_key);
    for (const auto& [key, service] : browse.services) {
      wanted_.insert(key);
      if (!service.target_key.empty()) wanted_.insert(service.target_key);
    }
  }
}

void Engine::advance(TimePoint now) {
  const bool expired = cache_.expire(now);
  if (expired || now >= timer_deadline_) update_services(now);
  send_queries(now);
}

void Engine::send_queries(TimePoint now) {
  std::map<std::uint32_t, std::vector<Query>> due;  // by interface, asked on every family

  for (auto& [id, browse] : browses_) {
    // Continuous querying, RFC 6762 §5.2: at once, then after 1 s, doubling up to 60 minutes. The
    // first asks for unicast answers (§5.4), which responders need not hold back.
    for (auto& [index, schedule] : browse.schedules) {
      if (schedule.next > now) continue;
      due[index].push_back({browse.type, rr_type::ptr, schedule.interval == kFirstInterval});
      schedule.next = now + schedule.interval;
      schedule.interval = doubled(schedule.interval);
    }
    std::map<std::string, std::set<std::uint32_t>> links;  // where each instance was seen
    for (auto& [key, service] : browse.services) {
      if (!service.missing || service.resolve.next > now) continue;
      if (links.empty()) {
        for (const auto* e : cache_.find(browse.type_key, rr_type::ptr)) {
          links[name_key(std::get<Name>(e->record.data))].insert(e->interface_index);
        }
      }
      const bool first = service.resolve.interval == kFirstInterval;
      for (auto index : links[key]) {
        auto& questions = due[index];
        if (service.missing & kSrv) questions.push_back({service.instance, rr_type::srv, first});
        if (service.missing & kTxt) questions.push_back({service.instance, rr_type::txt, first});
        if (service.missing & (kAddress | kIpv4)) {
          questions.push_back({service.target, rr_type::a, first});
        }
        if (service.missing & (kAddress | kIpv6)) {
          questions.push_back({service.target, rr_type::aaaa, first});
        }
      }
      if ((service.missing & (kIpv4 | kIpv6)) && ++service.family_queries >= kFamilyQueryLimit) {
        service.missing &= ~(kIpv4 | kIpv6);
      }
      service.resolve.next = now + service.resolve.interval;
      service.resolve.interval = doubled(service.resolve.interval);
    }
  }
  for (auto& [index, questions] : due) {
    build_packets(index, std::nullopt, std::move(questions), now);
  }

  std::map<std::pair<std::uint32_t, net::Family>, std::vector<Query>> refreshes;
  collect_refreshes(now, refreshes);
  for (auto& [link, questions] : refreshes) {
    build_packets(link.first, link.second, std::move(questions), now);
  }
}

void Engine::collect_refreshes(
    TimePoint now, std::map<std::pair<std::uint32_t, net::Family>, std::vector<Query>>& due) {
  if (now < refresh_deadline_) return;
  // Records a browse still needs are asked for again at 80, 85, 90 and 95% of their TTL, plus
  // up to 2% (RFC 6762 §5.2), so that a live answer renews them before they expire. The first
  // ask goes on the link and family they came in on, where the responder was reachable; the
  // later ones, after no answer, on every family of the link.
  auto wanted = [&](const std::string& key, const CacheEntry& e) {
    return !e.doomed && e.refresh_step < kRefreshSteps && wanted_.count(key);
  };
  std::set<std::pair<std::uint32_t, net::Family>> links;
  cache_.for_each([&](const std::string& key, const CacheEntry& e) {
    if (e.refresh_time(e.refresh_step) <= now && wanted(key, e)) {
      links.emplace(e.interface_index, e.family);
    }
  });
  refresh_deadline_ = TimePoint::max();
  cache_.for_each_mutable([&](const std::string& key, CacheEntry& e) {
    if (!wanted(key, e)) return;
    const std::pair link{e.interface_index, e.family};
    const auto until = links.count(link) ? now + of_ttl(e.record.ttl, kRefreshBatch) : now;
    if (e.refresh_time(e.refresh_step) <= until) {
      const bool retry = e.refresh_step > 0;
      while (e.refresh_step < kRefreshSteps && e.refresh_time(e.refresh_step) <= until) {
        ++e.refresh_step;
      }
      due[link].push_back({e.record.name, e.record.type});
      if (retry) {
        const auto other = e.family == net::Family::v4 ? net::Family::v6 : net::Family::v4;
        due[{e.interface_index, other}].push_back({e.record.name, e.record.type});
      }
    }
    if (e.refresh_step < kRefreshSteps) {
      refresh_deadline_ = std::min(refresh_deadline_, e.refresh_time(e.refresh_step));
    }
  });
}

void Engine::build_packets(std::uint32_t interface_index, std::optional<net::Family> only,
                           std::vector<Query> questions, TimePoint now) {
  const auto* interface = find_interface(interface_index);
  if (!interface) return;
  // Several questions share a packet (RFC 6762 §5.3); each is asked once.
  std::vector<Query> unique;
  std::set<std::pair<std::string, std::uint16_t>> seen;
  for (auto& q : questions) {
    if (seen.emplace(name_key(q.name), q.type).second) unique.push_back(std::move(q));
  }

  auto emit = [&](const MessageWriter& writer) {
    auto bytes = writer.finish();
    sent_.emplace_back(fnv1a(bytes), now);
    bool v4 = false;
    bool v6 = false;
    for (const auto& a : interface->addresses) {
      if (!only || a.address.family == *only) (a.address.is_v4() ? v4 : v6) = true;
    }
    if (v4) packets_.push_back({interface_index, net::Family::v4, bytes});
    if (v6) packets_.push_back({interface_index, net::Family::v6, std::move(bytes)});
  };

  std::size_t next = 0;
  while (next < unique.size()) {
    MessageWriter writer(options_.max_packet_size);
    const std::size_t first = next;
    while (next < unique.size() && writer.add_question({unique[next].name, unique[next].type,
                                                        kClassIn, unique[next].unicast})) {
      ++next;
    }
    if (next == first) {  // cannot happen with valid names; never loop on it
      ++next;
      continue;
    }
    // Known-answer suppression, RFC 6762 §7.1: what we hold with more than half its TTL left,
    // with the TTL it has left. When they overflow, TC is set and the rest follow (§7.2).
    for (std::size_t i = first; i < next; ++i) {
      for (const auto* e : cache_.find(unique[i].name, unique[i].type)) {
        if (e->interface_index != interface_index || !e->fresh_for_known_answer(now)) continue;
        ResourceRecord known = e->record;
        known.cache_flush = false;
        known.ttl = static_cast<std::uint32_t>(
            std::chrono::duration_cast<seconds>(e->expires - now).count());
        if (writer.add_answer(known)) continue;
        if (writer.question_count() == 0 && writer.record_count() == 0) continue;  // never fits
        writer.set_flags(flags::truncated);
        emit(writer);
        writer = MessageWriter(options_.max_packet_size);
        (void)writer.add_answer(known);
      }
    }
    emit(writer);
  }
}

TimePoint Engine::next_deadline() const {
  TimePoint deadline = std::min({cache_.next_expiry(), refresh_deadline_, timer_deadline_});
  for (const auto& [id, browse] : browses_) {
    for (const auto& [index, schedule] : browse.schedules) {
      deadline = std::min(deadline, schedule.next);
    }
    for (const auto& [key, service] : browse.services) {
      if (service.missing) deadline = std::min(deadline, service.resolve.next);
    }
  }
  return deadline;
}

std::vector<OutboundPacket> Engine::take_packets() {
  return std::exchange(packets_, {});
}
std::vector<EngineEvent> Engine::take_events() {
  return std::exchange(events_, {});
}

}  // namespace nl::mdns
