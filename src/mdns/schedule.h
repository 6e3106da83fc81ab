// When the querier asks: continuous browse queries, queries for what an answer left out, and
// refreshes of the records the browses need (RFC 6762 §5.2). Every timer is a deadline.
#pragma once

#include <cstdint>
#include <map>
#include <tuple>
#include <unordered_set>
#include <utility>
#include <vector>

#include "mdns/browse.h"
#include "mdns/cache.h"
#include "mdns/query_writer.h"

namespace nl::mdns {

// Browse queries and queries for missing records due by `now`, by interface (asked on every
// family of it); moves their schedules on.
std::map<std::uint32_t, std::vector<Query>> take_due_queries(Browses& browses, const Cache& cache,
                                                             TimePoint now);
// When the next browse query or query for missing records is due.
TimePoint next_query_time(const Browses& browses);
// What was asked for missing records in the last second, by interface. The same question goes at
// least a second apart (RFC 6762 §5.2): the services of one host each come due as their answers
// land, and would ask for its address again and again within a few milliseconds.
class RecentQuestions {
 public:
  // Drops from `questions` those for missing records asked on the interface less than a second
  // ago, and notes the others as asked at `now`. Browse queries have their own schedule.
  void drop_repeats(std::uint32_t interface_index, std::vector<Query>& questions, TimePoint now);

 private:
  std::map<std::tuple<std::uint32_t, NameKey, std::uint16_t>, TimePoint> asked_;
  TimePoint next_prune_ = TimePoint::min();
};

// An interface and the address family a record came in on.
using Link = std::pair<std::uint32_t, net::Family>;

// The names whose records the browses need, and when those records are asked for again.
class Refresher {
 public:
  // Records of this name are needed from now on: their refresh points count.
  void want(const NameKey& key, const Cache& cache);
  bool wants(const NameKey& key) const { return wanted_.count(key) != 0; }
  // Some names may be needed no longer; collect() then drops them.
  void mark_stale() { stale_ = true; }
  void collect(const Browses& browses);
  // A record came with this TTL: its first refresh point (80%) may be the next deadline.
  void arrived(std::uint32_t ttl, TimePoint now);
  // The refresh queries due by `now`, by link; moves the records' refresh steps on.
  std::map<Link, std::vector<Query>> take_due(Cache& cache, TimePoint now);
  TimePoint next_deadline() const { return deadline_; }

 private:
  bool refreshable(const NameKey& key, const CacheEntry& entry) const;

  std::unordered_set<NameKey> wanted_;
  bool stale_ = false;                     // wanted_ may hold names no longer needed
  TimePoint deadline_ = TimePoint::min();  // no refresh is due before this
};

}  // namespace nl::mdns
