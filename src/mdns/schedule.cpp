#include "mdns/schedule.h"

#include <algorithm>
#include <set>

namespace nl::mdns {
namespace {

constexpr Clock::duration kMaxInterval = std::chrono::hours(1);  // RFC 6762 §5.2
// Once a refresh query is due on a link, records due within this fraction of their TTL join it: the
// answers come back together, so the records stay in step and later refreshes share packets too.
constexpr double kRefreshBatch = 0.04;  // under the 5% between refresh steps

void step(Schedule& schedule, TimePoint now) {
  schedule.next = now + schedule.interval;
  schedule.interval = std::min(schedule.interval * 2, kMaxInterval);
}

// Continuous querying, RFC 6762 §5.2: at once, then after 1 s, doubling up to 60 minutes. The
// first goes out one-shot too.
void take_browse_queries(Browse& browse, TimePoint now,
                         std::map<std::uint32_t, std::vector<Query>>& due) {
  for (auto& [index, schedule] : browse.schedules) {
    if (schedule.next > now) continue;
    due[index].push_back({browse.type, rr_type::ptr, schedule.interval == kFirstInterval});
    step(schedule, now);
  }
}

void ask_missing(const Service& service, bool first_of_burst, std::vector<Query>& questions) {
  if (has(service.missing, Missing::srv))
    questions.push_back({service.instance, rr_type::srv, first_of_burst});
  if (has(service.missing, Missing::txt))
    questions.push_back({service.instance, rr_type::txt, first_of_burst});
  if (has(service.missing, Missing::address | Missing::ipv4)) {
    questions.push_back({service.target, rr_type::a, first_of_burst});
  }
  if (has(service.missing, Missing::address | Missing::ipv6)) {
    questions.push_back({service.target, rr_type::aaaa, first_of_burst});
  }
}

// What answers left out is asked for on each link the instance was seen on.
void take_resolve_queries(Browse& browse, const Cache& cache, TimePoint now,
                          std::map<std::uint32_t, std::vector<Query>>& due) {
  std::map<NameKey, std::set<std::uint32_t>> links;  // where each instance was seen
  for (auto& [key, service] : browse.services) {
    if (service.missing == Missing::none || service.resolve.next > now) continue;
    if (links.empty()) {
      for (const auto* e : cache.find(browse.type_key, rr_type::ptr)) {
        links[NameKey(std::get<Name>(e->record.data))].insert(e->interface_index);
      }
    }
    const bool first_of_burst = service.resolve.interval == kFirstInterval;
    for (auto index : links[key]) ask_missing(service, first_of_burst, due[index]);
    const Missing families = Missing::ipv4 | Missing::ipv6;
    if (has(service.missing, families) && ++service.family_queries >= kFamilyQueryLimit) {
      service.missing = without(service.missing, families);
    }
    step(service.resolve, now);
  }
}

}  // namespace

std::map<std::uint32_t, std::vector<Query>> take_due_queries(Browses& browses, const Cache& cache,
                                                             TimePoint now) {
  std::map<std::uint32_t, std::vector<Query>> due;
  for (auto& [id, browse] : browses) {
    take_browse_queries(browse, now, due);
    take_resolve_queries(browse, cache, now, due);
  }
  return due;
}

TimePoint next_query_time(const Browses& browses) {
  TimePoint deadline = TimePoint::max();
  for (const auto& [id, browse] : browses) {
    for (const auto& [index, schedule] : browse.schedules) {
      deadline = std::min(deadline, schedule.next);
    }
    for (const auto& [key, service] : browse.services) {
      if (service.missing != Missing::none) deadline = std::min(deadline, service.resolve.next);
    }
  }
  return deadline;
}

void RecentQuestions::drop_repeats(std::uint32_t interface_index, std::vector<Query>& questions,
                                   TimePoint now) {
  if (now >= next_prune_) {
    std::erase_if(asked_, [&](const auto& entry) { return now - entry.second >= kFirstInterval; });
    next_prune_ = now + kFirstInterval;
  }
  std::erase_if(questions, [&](const Query& q) {
    if (q.type == rr_type::ptr) return false;
    auto [it, fresh] = asked_.try_emplace({interface_index, NameKey(q.name), q.type}, now);
    if (!fresh && now - it->second < kFirstInterval) return true;
    it->second = now;
    return false;
  });
}

void Refresher::want(const NameKey& key, const Cache& cache) {
  if (!wanted_.insert(key).second) return;
  // Its records were cached without a refresh schedule that counted.
  for (const auto* e : cache.find(key, rr_type::any)) {
    if (!e->doomed && !e->one_shot && e->refresh_step < kRefreshSteps) {
      deadline_ = std::min(deadline_, e->refresh_time(e->refresh_step));
    }
  }
}

void Refresher::collect(const Browses& browses) {
  // Only what is no longer wanted goes: no refresh becomes due earlier.
  if (!stale_) return;
  stale_ = false;
  wanted_.clear();
  for (const auto& [id, browse] : browses) {
    wanted_.insert(browse.type_key);
    for (const auto& [key, service] : browse.services) {
      wanted_.insert(key);
      if (!service.target_key.empty()) wanted_.insert(service.target_key);
    }
  }
}

void Refresher::arrived(std::uint32_t ttl, TimePoint now) {
  if (ttl > 0) deadline_ = std::min(deadline_, now + of_ttl(ttl, 0.8));
}

bool Refresher::refreshable(const NameKey& key, const CacheEntry& entry) const {
  return !entry.doomed && !entry.one_shot && entry.refresh_step < kRefreshSteps && wants(key);
}

std::map<Link, std::vector<Query>> Refresher::take_due(Cache& cache, TimePoint now) {
  std::map<Link, std::vector<Query>> due;
  if (now < deadline_) return due;
  // Records a browse still needs are asked for again at 80, 85, 90 and 95% of their TTL, plus
  // up to 2% (RFC 6762 §5.2), so that a live answer renews them before they expire. The first
  // ask goes on the link and family they came in on, where the responder was reachable; the
  // later ones, after no answer, on every family of the link.
  std::set<Link> links;
  cache.for_each([&](const NameKey& key, const CacheEntry& e) {
    if (e.refresh_time(e.refresh_step) <= now && refreshable(key, e)) {
      links.emplace(e.interface_index, e.family);
    }
  });
  deadline_ = TimePoint::max();
  cache.for_each_mutable([&](const NameKey& key, CacheEntry& e) {
    if (!refreshable(key, e)) return;
    const Link link{e.interface_index, e.family};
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
      deadline_ = std::min(deadline_, e.refresh_time(e.refresh_step));
    }
  });
  return due;
}

}  // namespace nl::mdns
