// The record cache of the mDNS querier (RFC 6762 §10): one entry per record and interface, with
// TTL expiry, goodbyes, cache-flush, refresh steps and passive observation of failures.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

#include "mdns/clock.h"
#include "mdns/wire.h"

namespace nl::mdns {

inline constexpr int kRefreshSteps = 4;  // queries at 80, 85, 90 and 95% of the TTL, RFC 6762 §5.2

struct CacheEntry {
  ResourceRecord record;
  std::uint32_t interface_index = 0;
  net::Family family = net::Family::v4;  // it last came in on (IPv4 when both): refreshes ask there
  TimePoint received;
  TimePoint expires;
  std::uint64_t serial = 0;     // order of last arrival, for evicting the oldest
  std::uint64_t data_hash = 0;  // of the record data, equal when same_rdata() holds
  int refresh_step = 0;         // refresh queries already due
  double jitter = 0;            // fraction of the TTL added to every refresh point (0..0.02)
  int poof_queries = 0;         // unanswered queries seen for this record, RFC 6762 §10.5
  TimePoint poof_deadline;
  bool doomed = false;  // goodbye or flushed: goes at `expires`, never refreshed
  // From a one-shot answer while multicast does not reach us: held until `expires` for the rounds
  // to renew, never refreshed by multicast, never given as a known answer.
  bool one_shot = false;
  // From a one-shot answer with multicast thought to arrive (a first round): never a known answer,
  // so that responders send the multicast answer with the record's real TTL; refreshed as usual.
  bool unicast_only = false;

  TimePoint refresh_time(int step) const;
  // More than half the TTL left: worth listing as a known answer (RFC 6762 §7.1).
  bool fresh_for_known_answer(TimePoint now) const;
};

class Cache {
 public:
  // What an insert did. `added`: the set of records changed (a new record, or new data). `touched`:
  // a service built from the name could see a change (that, a goodbye, a revival, a flush, or a
  // renewal among several records of the type, where the newest may now be another one). A plain
  // repeat of a record, which every answer in a burst brings, touches nothing.
  struct Stored {
    bool added = false;
    bool touched = false;
  };
  // Adds or renews a record received on an interface at `now` (TTL 0 = goodbye, cache-flush bit
  // honoured); `key` is the record name's key.
  Stored insert(const NameKey& key, const ResourceRecord& record, std::uint32_t interface_index,
                net::Family family, TimePoint now, double jitter);
  // The same for a record of a one-shot answer: held for `hold` whatever its TTL (a one_shot
  // entry), or, without a hold, cached as insert() does (a unicast_only entry) unless a live
  // record learnt by multicast is there, which it would only cut short. A record that had a
  // goodbye or was flushed stays so.
  Stored insert_one_shot(const NameKey& key, const ResourceRecord& record,
                         std::uint32_t interface_index, net::Family family, TimePoint now,
                         double jitter, std::optional<Clock::duration> hold);
  // Multicast reaches the interface again: its held one-shot records live by their TTL from now
  // on and are refreshed like any other. Gives the shortest TTL among them (0 when none).
  std::uint32_t release_one_shot(std::uint32_t interface_index, TimePoint now);
  // Drops what has expired or failed by POOF; true when anything went. Cheap before next_expiry().
  bool expire(TimePoint now);
  // No entry expires or fails by POOF before this (it may be earlier than needed, never later).
  TimePoint next_expiry() const { return next_expiry_; }
  void remove_interface(std::uint32_t interface_index);
  // Removes every entry of this name and type (all interfaces), or only those holding `data`.
  void remove(const Name& name, std::uint16_t type, const RData* data = nullptr);
  // A query from another host on this interface asked for these records and did not list them as
  // known: count it towards POOF (RFC 6762 §10.5).
  void observe_query(const Question& question, const std::vector<ResourceRecord>& known_answers,
                     std::uint32_t interface_index, TimePoint now);
  // Removes the `count` least useful entries: those `useful` refuses first, then the oldest.
  void evict(std::size_t count,
             const std::function<bool(const NameKey&, const CacheEntry&)>& useful);

  std::vector<const CacheEntry*> find(const Name& name, std::uint16_t type) const;
  // The same by the name's key, for callers that keep it.
  std::vector<const CacheEntry*> find(const NameKey& key, std::uint16_t type) const;
  // f(key of the name, entry) for every entry.
  template <typename F>
  void for_each(F&& f) const {
    for (const auto& [key, entries] : by_name_) {
      for (const auto& entry : entries) f(key, entry);
    }
  }
  template <typename F>
  void for_each_mutable(F&& f) {
    for (auto& [key, entries] : by_name_) {
      for (auto& entry : entries) f(key, entry);
    }
  }
  std::size_t size() const { return size_; }

 private:
  // Cache-flush (RFC 6762 §10.2) of the other records of `record`'s set on the interface; true
  // when it doomed any.
  bool flush_others(std::vector<CacheEntry>& entries, const ResourceRecord& record,
                    std::uint32_t interface_index, TimePoint now);

  std::unordered_map<NameKey, std::vector<CacheEntry>> by_name_;
  std::size_t size_ = 0;
  std::uint64_t next_serial_ = 0;
  TimePoint next_expiry_ = TimePoint::max();
};

}  // namespace nl::mdns
