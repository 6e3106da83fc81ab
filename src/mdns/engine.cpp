#include "mdns/engine.h"

#include <algorithm>
#include <set>
#include <utility>

namespace nl::mdns {

Engine::Engine(EngineOptions options)
    : options_(options),
      tracker_(options),
      one_shot_(options.query_id_seed),
      random_(options.seed) {}

// Drawn anew for each record inserted, from 0 up to 2%, so that refreshes spread out. The
// generator is seeded from the options, which makes a run repeatable.
double Engine::jitter() {
  return std::uniform_real_distribution<double>(0.0, 0.02)(random_);
}

void Engine::set_interfaces(std::vector<net::NetworkInterface> interfaces, TimePoint now) {
  const bool changed = interfaces != interfaces_;
  for (const auto& old : interfaces_) {
    if (find_interface(interfaces, old.index)) continue;
    cache_.remove_interface(old.index);
    tracker_.forget_interface(old.index);
    one_shot_.forget_interface(old.index);
    follow_ups_.forget_interface(old.index);
  }
  for (const auto& interface : interfaces) {
    const auto* old = find_interface(interfaces_, interface.index);
    if (old && old->addresses == interface.addresses) continue;
    // A new link, or a new address on one (another network, RFC 6762 §10.3): ask again at once.
    tracker_.query_again(interface.index, now);
  }
  interfaces_ = std::move(interfaces);
  tracker_.update(scope(now));
  report_door();
  // Devices may have gone with the old network, or been unplugged meanwhile.
  if (changed) reconfirm_all(now);
}

std::optional<int> Engine::add_browse(std::string_view service_type, TimePoint now) {
  auto type = name_from_text(service_type);
  // An invalid name leaves the tracker untouched.
  if (!type) return std::nullopt;
  return tracker_.add_browse(*type, interfaces_, scope(now));
}

void Engine::remove_browse(int browse) {
  tracker_.remove_browse(browse, refresher_);
}

void Engine::receive(const InboundPacket& packet, TimePoint now) {
  if (auto index = multicast_from_another_host(packet, interfaces_)) heard_multicast(*index, now);
  const auto admitted = admission_.admit(packet, interfaces_, one_shot_, now);
  if (!admitted) return;
  if (admitted->message.is_response()) {
    accept_response(*admitted, now);
    if (admitted->one_shot) heard_one_shot_reply(*admitted, packet, now);
  } else {
    accept_query(*admitted, now);
  }
}

void Engine::heard_one_shot_reply(const Admitted& admitted, const InboundPacket& packet,
                                  TimePoint now) {
  std::vector<Name> instances;
  for (const auto& r : admitted.message.answers) {
    if (r.type != rr_type::ptr || !std::holds_alternative<Name>(r.data)) continue;
    const NameKey owner(r.name);
    const bool browsed = std::any_of(tracker_.browses().begin(), tracker_.browses().end(),
                                     [&](const auto& b) { return b.second.type_key == owner; });
    if (browsed && r.ttl > 0) instances.push_back(std::get<Name>(r.data));
  }
  follow_ups_.heard(admitted.interface_index, admitted.family, packet.source.address,
                    admitted.message, packet.data.size(), std::move(instances),
                    admitted.to_one_host, now);
}

void Engine::heard_multicast(std::uint32_t interface_index, TimePoint now) {
  const DoorState before = one_shot_.heard_multicast(interface_index);
  if (before == DoorState::probing || before == DoorState::closed) {
    // The records the rounds held now live by their TTLs and are refreshed by multicast, which
    // renews them long before the holds would have run out.
    refresher_.arrived(cache_.release_one_shot(interface_index, now), now);
  }
  report_door();
}

void Engine::report_door() {
  const bool blocked = one_shot_.any_closed();
  if (blocked == blocked_reported_) return;
  blocked_reported_ = blocked;
  EngineEvent event;
  event.kind =
      blocked ? EngineEvent::Kind::multicast_blocked : EngineEvent::Kind::multicast_restored;
  events_.push_back(std::move(event));
}

void Engine::accept_response(const Admitted& admitted, TimePoint now) {
  Arrivals arrivals;
  // Behind a closed door the rounds renew what they brought: held past their short TTLs.
  const bool held = admitted.one_shot && one_shot_.holds_records(admitted.interface_index);
  const auto hold = held ? std::optional<Clock::duration>(kOneShotHold) : std::nullopt;
  // The authority section of a response only matters to probing (RFC 6762 §8.2).
  for (const auto* section : {&admitted.message.answers, &admitted.message.additionals}) {
    for (const auto& record : *section) {
      NameKey key(record.name);
      if (!worth_caching(record, key, refresher_, tracker_.browses())) continue;
      const auto stored = admitted.one_shot ? cache_.insert_one_shot(
                                                  key, record, admitted.interface_index,
                                                  admitted.family, now, held ? 0.0 : jitter(), hold)
                                            : cache_.insert(key, record, admitted.interface_index,
                                                            admitted.family, now, jitter());
      if (stored.added && record.type == rr_type::ptr) {
        arrivals.new_instances.emplace_back(key, std::get<Name>(record.data));
      }
      // The copies a burst repeats (one per family, a one-shot reply beside the multicast one)
      // change no service: only what they touched is looked at again.
      if (stored.touched) arrivals.names.insert(std::move(key));
      if (!held) refresher_.arrived(record.ttl, now);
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
    // The whole answer list goes with each question, since a message does not tie its known
    // answers to one of them.
    cache_.observe_query(question, admitted.message.answers, admitted.interface_index, now);
  }
}

bool Engine::enforce_record_cap() {
  // With a limit of 10000, record 10001 triggers the eviction of 1001, leaving 9000. A limit below
  // 10 leaves no slack, as the division gives 0.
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
  if (expired || flushed) {
    tracker_.update(scope(now));
  } else if (now >= tracker_.timer_deadline()) {
    tracker_.update_due(scope(now));
  }
  send_queries(now);
  send_rounds(now);
  send_follow_ups(now);
  if (one_shot_.advance(now)) report_door();
}

void Engine::send_queries(TimePoint now) {
  for (auto& [index, questions] : take_due_queries(tracker_.browses(), cache_, now)) {
    // A first browse query begins a burst (a new browse, link or address): whether multicast
    // answers get through is watched afresh.
    const bool burst = std::any_of(questions.begin(), questions.end(), [](const Query& q) {
      return q.type == rr_type::ptr && q.first_of_burst;
    });
    if (burst) one_shot_.burst_started(index, now);
    recent_questions_.drop_repeats(index, questions, now);
    std::vector<Query> copies;
    for (const auto& q : questions) {
      if (q.first_of_burst) copies.push_back(q);
    }
    send_burst_copies(index, std::move(copies), now);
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

bool Engine::multicast_answers_arrive() const {
  return std::none_of(interfaces_.begin(), interfaces_.end(),
                      [&](const auto& nic) { return one_shot_.holds_records(nic.index); });
}

void Engine::reconfirm(const std::vector<std::string>& full_names, TimePoint now) {
  // Behind a closed door the answers to the multicast questions never come in, so every site
  // would be flushed; the rounds there remove a host that stops answering.
  if (!multicast_answers_arrive()) return;
  const std::set<std::string> named(full_names.begin(), full_names.end());
  reconfirmer_.start(
      tracker_.browses(), cache_,
      [&](const Service& service) { return named.count(display_name(service.instance)) != 0; },
      now);
}

void Engine::reconfirm_all(TimePoint now) {
  if (!multicast_answers_arrive()) return;
  reconfirmer_.start(
      tracker_.browses(), cache_, [](const Service&) { return true; }, now);
}

void Engine::send(std::uint32_t interface_index, std::optional<net::Family> only,
                  std::vector<Query> questions, TimePoint now) {
  const auto* interface = find_interface(interfaces_, interface_index);
  if (!interface) return;
  const bool v4 =
      (!only || *only == net::Family::v4) && has_address_of(*interface, net::Family::v4);
  const bool v6 =
      (!only || *only == net::Family::v6) && has_address_of(*interface, net::Family::v6);
  for (auto& bytes : write_queries(std::move(questions), cache_, interface_index,
                                   options_.max_packet_size, now)) {
    admission_.sent(bytes, now);
    if (v4) packets_.push_back({interface_index, net::Family::v4, bytes, std::nullopt});
    if (v6) packets_.push_back({interface_index, net::Family::v6, std::move(bytes), std::nullopt});
  }
}

// The first round of a burst (the browse queries, and each service's first questions for what its
// answers left out) goes out as one-shot queries too (RFC 6762 §5.1, §6.7), beside the multicast
// ones, and no question from port 5353 has the QU bit (§5.4). Other programs often hold port 5353
// too (the OS's own resolver, a browser, a local responder), and a unicast reply to a shared port
// reaches only one of its sockets (§15.1): the answers a QU question asks for may never reach us.
// Multicast answers reach every socket, but responders may hold them back (20-120 ms for shared
// records, §6, and longer to gather many); a one-shot query's replies come at once, by unicast to a
// port only we hold, which a firewall also lets in as replies. Their TTLs are 10 s at most (§6.7):
// those records are never listed as known answers, so that the multicast queries bring them with
// their real TTLs. Past the minute's budget of such packets only the multicast ones go.
void Engine::send_burst_copies(std::uint32_t interface_index, std::vector<Query> questions,
                               TimePoint now) {
  const auto* interface = find_interface(interfaces_, interface_index);
  if (!interface || questions.empty()) return;
  // On every family: responders answer each copy whole, so that a reply lost on one family (each
  // is a single unicast copy) still comes on the other.
  // The types together: a host whose reply to them is cut is asked for them apart
  // (send_follow_ups), which it answers once multicast answers are known not to come.
  const bool browses = asks_browsed_type(questions);
  for (const auto family : {net::Family::v4, net::Family::v6}) {
    if (!has_address_of(*interface, family)) continue;
    if (browses) follow_ups_.round_started(interface_index, family, now, true);
    auto pending = questions;
    while (!pending.empty() &&
           one_shot_.take_slot(interface_index, family, now, OneShotBudget::burst_copies)) {
      if (!send_one_shot(interface_index, family, pending, std::nullopt, now)) break;
    }
  }
}

bool Engine::asks_browsed_type(const std::vector<Query>& questions) const {
  return std::any_of(questions.begin(), questions.end(), [&](const Query& q) {
    return q.type == rr_type::ptr &&
           std::any_of(tracker_.browses().begin(), tracker_.browses().end(),
                       [&](const auto& b) { return same_name(b.second.type, q.name); });
  });
}

// One one-shot query: a fresh ID, as many of `questions` as fit (those are taken out), to the
// group or by unicast `to` one host. False when none fitted.
bool Engine::send_one_shot(std::uint32_t interface_index, net::Family family,
                           std::vector<Query>& questions, std::optional<net::IpAddress> to,
                           TimePoint now) {
  const auto id = one_shot_.fresh_id();
  auto query = write_one_shot_query(questions, id, options_.max_packet_size);
  if (query.asked.empty()) return false;  // cannot happen with valid names; never loop on it
  one_shot_.begin_round(interface_index, family, id, query.asked, now, to);
  one_shot_packets_.push_back({interface_index, family, std::move(query.bytes), to});
  std::set<std::pair<NameKey, std::uint16_t>> asked;
  for (const auto& q : query.asked) asked.emplace(NameKey(q.name), q.type);
  std::erase_if(questions, [&](const Query& q) {
    return asked.count({NameKey(q.name), q.type}) != 0;
  });
  return true;
}

// One-shot rounds: on each family of the interface, within the rounds' minute budget, one packet
// per browsed type with a fresh ID, so that each type has a reply of its own from every host;
// what those replies leave out goes to each host in a follow-up (send_follow_ups).
void Engine::send_rounds(TimePoint now) {
  for (const auto index : one_shot_.take_due(now)) {
    const auto* interface = find_interface(interfaces_, index);
    if (!interface || tracker_.browses().empty()) continue;
    for (const auto family : {net::Family::v4, net::Family::v6}) {
      if (!has_address_of(*interface, family)) continue;
      if (!one_shot_.take_slot(index, family, now, OneShotBudget::rounds)) {
        ++one_shot_refused_;
        continue;
      }
      follow_ups_.round_started(index, family, now, false);
      for (const auto& [id, browse] : tracker_.browses()) {
        std::vector<Query> type = {{browse.type, rr_type::ptr}};
        send_one_shot(index, family, type, std::nullopt, now);
      }
    }
  }
}

// What each host's replies to a round left out, asked of that host alone, while the door is not
// known to be open. A record of those replies is due again when it would run out before the next
// round's follow-ups; the rest come with the browse replies themselves.
void Engine::send_follow_ups(TimePoint now) {
  for (const auto* host : follow_ups_.take_settled(now)) {
    const DoorState door = one_shot_.state(host->interface_index);
    if (door == DoorState::open) continue;
    if (host->ask_types_apart) {
      for (const auto& [id, browse] : tracker_.browses()) {
        if (!follow_ups_.take_allowance(host->interface_index, host->family, now)) break;
        std::vector<Query> type = {{browse.type, rr_type::ptr}};
        send_one_shot(host->interface_index, host->family, type, host->address, now);
      }
      continue;
    }
    // In a burst's first second its own first asks for missing records go one-shot to the group.
    if (door == DoorState::watching) continue;
    const auto next_round = one_shot_.next_round(host->interface_index);
    const auto renew_before = next_round == TimePoint::max() ? now : next_round + kFollowUpWindow;
    auto questions = follow_up_questions(*host, cache_, renew_before);
    if (questions.empty()) continue;
    if (!follow_ups_.take_allowance(host->interface_index, host->family, now)) continue;
    send_one_shot(host->interface_index, host->family, questions, host->address, now);
  }
}

EngineStats Engine::stats() const {
  EngineStats stats = admission_.stats();
  stats.one_shot_replies_possibly_cut = follow_ups_.possibly_cut();
  stats.one_shot_sends_refused = one_shot_refused_ + follow_ups_.refused();
  return stats;
}

TimePoint Engine::next_deadline() const {
  return std::min({cache_.next_expiry(), refresher_.next_deadline(), tracker_.timer_deadline(),
                   next_query_time(tracker_.browses()), one_shot_.next_deadline(),
                   follow_ups_.next_deadline(), reconfirmer_.next_deadline()});
}

std::vector<OutboundPacket> Engine::take_packets() {
  // Leaves an empty list behind, so each packet is handed out once.
  return std::exchange(packets_, {});
}

std::vector<OutboundPacket> Engine::take_one_shot_packets() {
  return std::exchange(one_shot_packets_, {});
}

std::vector<EngineEvent> Engine::take_events() {
  return std::exchange(events_, {});
}

}  // namespace nl::mdns
