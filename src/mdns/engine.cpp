#include "mdns/engine.h"

#include <algorithm>
#include <set>
#include <utility>

namespace nl::mdns {

Engine::Engine(EngineOptions options)
    : options_(options), tracker_(options), random_(options.seed) {}

double Engine::jitter() {
  return std::uniform_real_distribution<double>(0.0, 0.02)(random_);
}

void Engine::set_interfaces(std::vector<net::NetworkInterface> interfaces, TimePoint now) {
  const bool changed = interfaces != interfaces_;
  for (const auto& old : interfaces_) {
    if (find_interface(interfaces, old.index)) continue;
    cache_.remove_interface(old.index);
    tracker_.forget_interface(old.index);
  }
  for (const auto& interface : interfaces) {
    const auto* old = find_interface(interfaces_, interface.index);
    if (old && old->addresses == interface.addresses) continue;
    // A new link, or a new address on one (another network, RFC 6762 §10.3): ask again at once.
    tracker_.query_again(interface.index, now);
  }
  interfaces_ = std::move(interfaces);
  tracker_.update(scope(now));
  // Devices may have gone with the old network, or been unplugged meanwhile.
  if (changed) reconfirm_all(now);
}

std::optional<int> Engine::add_browse(std::string_view service_type, TimePoint now) {
  auto type = name_from_text(service_type);
  if (!type) return std::nullopt;
  return tracker_.add_browse(*type, interfaces_, scope(now));
}

void Engine::remove_browse(int browse) {
  tracker_.remove_browse(browse, refresher_);
}

void Engine::receive(const InboundPacket& packet, TimePoint now) {
  const auto admitted = admission_.admit(packet, interfaces_, now);
  if (!admitted) return;
  if (admitted->message.is_response()) {
    accept_response(*admitted, now);
  } else {
    accept_query(*admitted, now);
  }
}

void Engine::accept_response(const Admitted& admitted, TimePoint now) {
  Arrivals arrivals;
  // The authority section of a response only matters to probing (RFC 6762 §8.2).
  for (const auto* section : {&admitted.message.answers, &admitted.message.additionals}) {
    for (const auto& record : *section) {
      NameKey key(record.name);
      if (!worth_caching(record, key, refresher_, tracker_.browses())) continue;
      const bool added =
          cache_.insert(record, admitted.interface_index, admitted.family, now, jitter());
      if (added && record.type == rr_type::ptr) {
        arrivals.new_instances.emplace_back(key, std::get<Name>(record.data));
      }
      arrivals.names.insert(std::move(key));
      refresher_.arrived(record.ttl, now);
    }
  }
  // Eviction may have taken anything: then every service is looked at.
  const bool evicted = enforce_record_cap();
  tracker_.update(scope(now), evicted ? nullptr : &arrivals);
}

void Engine::accept_query(const Admitted& admitted, TimePoint now) {
  // With TC set the known answers go on in later packets (RFC 6762 §7.2): not a complete list.
  if (admitted.message.truncated()) return;
  for (const auto& question : admitted.message.questions) {
    // A QU question is answered by unicast (RFC 6762 §5.4), which we would not see.
    if (question.unicast_response) continue;
    cache_.observe_query(question, admitted.message.answers, admitted.interface_index, now);
  }
}

bool Engine::enforce_record_cap() {
  if (cache_.size() <= options_.max_records) return false;
  // Make room for a tenth more at once, so that a flood does not rank the cache on every record.
  const std::size_t keep = options_.max_records - options_.max_records / 10;
  cache_.evict(cache_.size() - keep,
               [this](const NameKey& key, const CacheEntry&) { return refresher_.wants(key); });
  report_limit(record_cap_reported_,
               "too many mDNS records on the network: keeping " +
                   std::to_string(options_.max_records) +
                   ", the oldest and least needed are dropped",
               events_);
  return true;
}

void Engine::advance(TimePoint now) {
  const bool expired = cache_.expire(now);
  const bool flushed = reconfirmer_.flush_unanswered(cache_, now);
  if (expired || flushed || now >= tracker_.timer_deadline()) tracker_.update(scope(now));
  send_queries(now);
}

void Engine::send_queries(TimePoint now) {
  for (auto& [index, questions] : take_due_queries(tracker_.browses(), cache_, now)) {
    send(index, std::nullopt, std::move(questions), now);
  }
  for (auto& [link, questions] : refresher_.take_due(cache_, now)) {
    send(link.first, link.second, std::move(questions), now);
  }
  for (auto& packet : reconfirmer_.take_due(cache_, interfaces_, options_.max_packet_size, now)) {
    admission_.sent(packet.data, now);
    packets_.push_back(std::move(packet));
  }
}

void Engine::reconfirm(const std::vector<std::string>& full_names, TimePoint now) {
  const std::set<std::string> named(full_names.begin(), full_names.end());
  reconfirmer_.start(
      tracker_.browses(), cache_,
      [&](const Service& service) { return named.count(display_name(service.instance)) != 0; },
      now);
}

void Engine::reconfirm_all(TimePoint now) {
  reconfirmer_.start(
      tracker_.browses(), cache_, [](const Service&) { return true; }, now);
}

void Engine::send(std::uint32_t interface_index, std::optional<net::Family> only,
                  std::vector<Query> questions, TimePoint now) {
  const auto* interface = find_interface(interfaces_, interface_index);
  if (!interface) return;
  bool v4 = false;
  bool v6 = false;
  for (const auto& a : interface->addresses) {
    if (!only || a.address.family == *only) (a.address.is_v4() ? v4 : v6) = true;
  }
  for (auto& bytes : write_queries(std::move(questions), cache_, interface_index,
                                   options_.max_packet_size, now)) {
    admission_.sent(bytes, now);
    if (v4) packets_.push_back({interface_index, net::Family::v4, bytes});
    if (v6) packets_.push_back({interface_index, net::Family::v6, std::move(bytes)});
  }
}

TimePoint Engine::next_deadline() const {
  return std::min({cache_.next_expiry(), refresher_.next_deadline(), tracker_.timer_deadline(),
                   next_query_time(tracker_.browses()), reconfirmer_.next_deadline()});
}

std::vector<OutboundPacket> Engine::take_packets() {
  return std::exchange(packets_, {});
}

std::vector<EngineEvent> Engine::take_events() {
  return std::exchange(events_, {});
}

}  // namespace nl::mdns
