/*
 * Checks again on reported services that have not been heard from lately, and drops their SRV and
 * address records when nobody answers. start picks the instances and notes them in pending_,
 * take_due turns them into query packets on the schedule of kReconfirmQueries, and
 * flush_unanswered settles each one after kReconfirmWait. Answers are seen only through the cache,
 * as records received after the start, so incoming replies have to be stored there before take_due
 * or flush_unanswered runs.
 */
#include "mdns/reconfirm.h"

#include <algorithm>
#include <optional>
#include <set>
#include <tuple>
#include <utility>

#include "mdns/admission.h"
#include "mdns/query_writer.h"

namespace nl::mdns {
namespace {

// The live records of the instance's SRV and of its host's addresses.
std::vector<const CacheEntry*> records_in_doubt(const Cache& cache, const NameKey& instance_key,
                                                const NameKey& target_key) {
  // SRV records are filed under the instance, addresses under its host, hence the two keys. Doomed
  // entries are left out, so they can neither pass for an answer nor cause a question.
  std::vector<const CacheEntry*> out;
  for (const auto type : {rr_type::srv, rr_type::a, rr_type::aaaa}) {
    for (const auto* e : cache.find(type == rr_type::srv ? instance_key : target_key, type)) {
      if (!e->doomed) out.push_back(e);
    }
  }
  return out;
}

// When the instance was heard from as a whole: the older of its newest SRV record and its host's
// newest address. None when either is missing.
std::optional<TimePoint> last_heard(const Cache& cache, const NameKey& instance_key,
                                    const NameKey& target_key) {
  std::optional<TimePoint> srv;
  std::optional<TimePoint> address;
  for (const auto* e : records_in_doubt(cache, instance_key, target_key)) {
    auto& newest = e->record.type == rr_type::srv ? srv : address;
    newest = std::max(newest.value_or(e->received), e->received);
  }
  if (!srv || !address) return std::nullopt;
  // The older of the two counts because a host's address may be refreshed on behalf of another of
  // its services, which says nothing of this instance. With SRV records received at 10 and 40 s
  // and addresses at 25 and 30 s, the newest are 40 and 30, and the result is 30.
  return std::min(*srv, *address);
}

}  // namespace

void Reconfirmer::start(const Browses& browses, const Cache& cache,
                        const std::function<bool(const Service&)>& chosen, TimePoint now) {
  // After this, an entry in last_started_ means that the instance was started less than
  // kReconfirmSpacing ago, so the lookup below needs no time check.
  std::erase_if(last_started_,
                [&](const auto& started) { return now - started.second >= kReconfirmSpacing; });
  for (const auto& [id, browse] : browses) {
    for (const auto& [key, service] : browse.services) {
      if (!service.reported || service.target_key.empty() || !chosen(service)) continue;
      // Also keeps an instance listed by several browses from being started more than once.
      if (pending_.count(key) || last_started_.count(key)) continue;
      const auto heard = last_heard(cache, key, service.target_key);
      if (!heard || now - *heard <= kReconfirmRecent) continue;
      pending_[key] = {service.instance, service.target, service.target_key, now};
      last_started_[key] = now;
    }
  }
}

bool Reconfirmer::answered(const Cache& cache, const NameKey& instance_key,
                           const Pending& pending) const {
  const auto records = records_in_doubt(cache, instance_key, pending.target_key);
  // One newer record is enough, SRV or address. It must be strictly newer than the start: a record
  // received at that very instant does not count.
  return std::any_of(records.begin(), records.end(),
                     [&](const CacheEntry* e) { return e->received > pending.started; });
}

std::vector<OutboundPacket> Reconfirmer::take_due(const Cache& cache,
                                                  std::span<const net::NetworkInterface> interfaces,
                                                  std::size_t max_packet_size, TimePoint now) {
  std::map<std::uint32_t, std::vector<Query>> due;  // by interface
  // Instances on one host share its address questions, and each record of an instance asks for the
  // SRV again; this set lets each question through once per interface.
  std::set<std::tuple<std::uint32_t, NameKey, std::uint16_t>> asked;
  auto ask = [&](std::uint32_t index, const Name& name, const NameKey& key, std::uint16_t type) {
    if (asked.emplace(index, key, type).second) due[index].push_back({name, type});
  };
  for (auto it = pending_.begin(); it != pending_.end();) {
    Pending& pending = it->second;
    // The count is compared first, as the index would otherwise run past the end of
    // kReconfirmQueries. An instance with all its queries sent stays pending until
    // flush_unanswered settles it.
    if (pending.sent == kReconfirmQueries.size() ||
        pending.started + kReconfirmQueries[pending.sent] > now) {
      ++it;
      continue;
    }
    if (answered(cache, it->first, pending)) {
      it = pending_.erase(it);
      continue;
    }
    // Asked where the records came from; of the addresses, the families the host had.
    for (const auto* e : records_in_doubt(cache, it->first, pending.target_key)) {
      ask(e->interface_index, pending.instance, it->first, rr_type::srv);
      if (e->record.type != rr_type::srv) {
        ask(e->interface_index, pending.target, pending.target_key, e->record.type);
      }
    }
    // After a late wake-up the queries whose time has passed go as one.
    while (pending.sent < kReconfirmQueries.size() &&
           pending.started + kReconfirmQueries[pending.sent] <= now) {
      ++pending.sent;
    }
    ++it;
  }

  std::vector<OutboundPacket> packets;
  for (const auto& [index, questions] : due) {
    const auto* interface = find_interface(interfaces, index);
    // The questions for an interface no longer listed are dropped, though their instances already
    // count them as sent.
    if (!interface) continue;
    const bool v4 = net::has_address_of(*interface, net::Family::v4);
    const bool v6 = net::has_address_of(*interface, net::Family::v6);
    // Sent without known answers: listing the cached records would make a responder that still
    // holds them keep silent, and the silence would look like a service that is gone.
    for (auto& bytes : write_questions(questions, max_packet_size)) {
      if (v4) packets.push_back({index, net::Family::v4, bytes, std::nullopt});
      // The IPv6 packet takes the buffer over, so the IPv4 one has to be made first, from a copy.
      if (v6) packets.push_back({index, net::Family::v6, std::move(bytes), std::nullopt});
    }
  }
  return packets;
}

bool Reconfirmer::flush_unanswered(Cache& cache, TimePoint now) {
  bool flushed = false;
  for (auto it = pending_.begin(); it != pending_.end();) {
    const Pending& pending = it->second;
    if (pending.started + kReconfirmWait > now) {
      ++it;
      continue;
    }
    if (!answered(cache, it->first, pending)) {
      // Sizes are compared because there may be nothing left to remove, for instance when an
      // earlier instance on the same host already took the addresses along.
      const std::size_t before = cache.size();
      cache.remove(pending.instance, rr_type::srv);
      cache.remove(pending.target, rr_type::a);
      cache.remove(pending.target, rr_type::aaaa);
      flushed = flushed || cache.size() != before;
    }
    // Settled either way, answered or not. last_started_ keeps its entry, so start does not take
    // the instance up again before the spacing has passed.
    it = pending_.erase(it);
  }
  return flushed;
}

TimePoint Reconfirmer::next_deadline() const {
  TimePoint deadline = TimePoint::max();
  for (const auto& [key, pending] : pending_) {
    // While queries remain, the next one sets the time, and take_due has to run to move past it;
    // after the last, the end of the wait does, which flush_unanswered handles.
    const auto next = pending.sent < kReconfirmQueries.size()
                          ? pending.started + kReconfirmQueries[pending.sent]
                          : pending.started + kReconfirmWait;
    deadline = std::min(deadline, next);
  }
  return deadline;
}

}  // namespace nl::mdns
