/*
 * Keeps the records heard from the network in one list per name and decides when each stops
 * counting. Inserting matches a record by type, data and interface, then renews the entry in place
 * or appends a new one; goodbyes and cache-flushes only mark entries as doomed and shorten their
 * life, and a later expire() erases them. next_expiry_ is never later than the earliest deadline,
 * so whatever shortens an entry's life must lower it too, while only expire() raises it again.
 * size_ counts entries over all names, and a name whose list runs empty leaves the map.
 */
#include "mdns/cache.h"

#include <algorithm>
#include <utility>

#include "mdns/hash.h"
#include "text/case.h"

namespace nl::mdns {
namespace {

using std::chrono::seconds;

// Also the width of one burst: copies and members of a record set that arrive within this second
// belong together.
constexpr seconds kGoodbyeDelay{1};  // RFC 6762 §10.1 and §10.2: deleted one second later
constexpr seconds kPoofWindow{10};   // RFC 6762 §10.5

// Names hash as their lower-cased labels, so that records same_rdata() calls equal hash equal: a
// name with hundreds of PTR records is searched by comparing integers first.
std::uint64_t rdata_hash(const RData& data) {
  // A field left out here costs only an extra comparison, but mixing in one that same_rdata()
  // ignores would make equal records miss each other and be stored twice.
  Fnv1a hash;
  auto mix_name = [&](const Name& name) {
    for (const auto& label : name.labels) {
      // The length marks where a label ends, so that "ab", "c" and "a", "bc" feed different input
      // to the hash.
      hash.mix(label.size());
      for (char c : label) hash.mix(static_cast<unsigned char>(text::ascii_lowercase(c)));
    }
  };
  hash.mix(data.index());
  if (const auto* name = std::get_if<Name>(&data)) {
    mix_name(*name);
  } else if (const auto* srv = std::get_if<SrvData>(&data)) {
    hash.mix(srv->port);
    mix_name(srv->target);
  } else if (const auto* address = std::get_if<net::IpAddress>(&data)) {
    for (auto byte : address->bytes) hash.mix(byte);
  } else if (const auto* txt = std::get_if<TxtData>(&data)) {
    for (const auto& string : txt->strings) {
      hash.mix(string.size());
      for (unsigned char c : string) hash.mix(c);
    }
  }
  return hash.value();
}

bool same_record(const CacheEntry& entry, const ResourceRecord& record,
                 std::uint32_t interface_index, std::uint64_t data_hash) {
  return entry.data_hash == data_hash && entry.interface_index == interface_index &&
         entry.record.type == record.type && same_rdata(entry.record.data, record.data);
}

}  // namespace

TimePoint CacheEntry::refresh_time(int step) const {
  // The jitter is a share of the TTL and shifts all steps alike: with a TTL of 120 s and a jitter
  // of 0.01, step 0 falls 97.2 s after receipt and step 2 at 109.2 s.
  return received + of_ttl(record.ttl, 0.80 + 0.05 * step + jitter);
}

bool CacheEntry::fresh_for_known_answer(TimePoint now) const {
  // Listing a record as known keeps responders silent, so one that still needs a multicast answer
  // must not be listed. A held record's expiry follows the hold and not its TTL, so the half-life
  // test would tell nothing about it.
  return !doomed && !one_shot && !unicast_only && expires - now > of_ttl(record.ttl, 0.5);
}

Cache::Stored Cache::insert(const NameKey& key, const ResourceRecord& record,
                            std::uint32_t interface_index, net::Family family, TimePoint now,
                            double jitter) {
  if (record.rclass != kClassIn) return {};
  // This creates an empty list for a new name; the goodbye branch has to take it out again when
  // nothing was stored.
  auto& entries = by_name_[key];
  const auto data_hash = rdata_hash(record.data);
  auto same = std::find_if(entries.begin(), entries.end(), [&](const CacheEntry& e) {
    return same_record(e, record, interface_index, data_hash);
  });

  if (record.ttl == 0) {
    // Goodbye (RFC 6762 §10.1): keep it one more second, as if its TTL had been 1.
    if (same != entries.end()) {
      same->doomed = true;
      // The earlier time wins, so a repeated goodbye cannot prolong the entry.
      same->expires = std::min(same->expires, now + kGoodbyeDelay);
      next_expiry_ = std::min(next_expiry_, same->expires);
      return {false, true};
    }
    if (entries.empty()) by_name_.erase(key);
    return {};
  }

  // Flushing marks entries without adding or erasing any, so `same` stays valid after it.
  const bool flushed = record.cache_flush && flush_others(entries, record, interface_index, now);

  if (same != entries.end()) {
    const bool changed = !(same->record.data == record.data) || same->record.name != record.name;
    const bool revived = same->doomed;
    // With siblings of the same type, the new serial changes which of them is newest, so a plain
    // renewal is reported as well.
    const bool among_others = std::any_of(entries.begin(), entries.end(), [&](const CacheEntry& e) {
      return &e != &*same && e.record.type == record.type;
    });
    same->record = record;
    // Copies over both families in one burst: IPv4 is the one refreshes ask on.
    const bool same_burst = now - same->received <= kGoodbyeDelay;
    if (!same_burst || same->family != net::Family::v4) same->family = family;
    same->received = now;
    same->serial = next_serial_++;  // renewed: the newest of its set, the last to be evicted
    same->expires = now + seconds(record.ttl);
    same->refresh_step = 0;
    same->jitter = jitter;
    same->poof_queries = 0;
    same->doomed = false;
    same->one_shot = false;
    same->unicast_only = false;
    next_expiry_ = std::min(next_expiry_, same->expires);
    return {changed, changed || revived || flushed || among_others};
  }
  CacheEntry entry;
  entry.record = record;
  entry.interface_index = interface_index;
  entry.family = family;
  entry.data_hash = data_hash;
  entry.received = now;
  entry.expires = now + seconds(record.ttl);
  entry.serial = next_serial_++;
  entry.jitter = jitter;
  next_expiry_ = std::min(next_expiry_, entry.expires);
  entries.push_back(std::move(entry));
  ++size_;
  return {true, true};
}

bool Cache::flush_others(std::vector<CacheEntry>& entries, const ResourceRecord& record,
                         std::uint32_t interface_index, TimePoint now) {
  // Other records of this name, type and class on this interface that arrived more than one
  // second ago are stale; those from the last second belong to the same set.
  bool doomed_any = false;
  for (auto& e : entries) {
    // For a flush at 5 s, a sibling received at 3 s is doomed and gone by 6 s, while one received
    // at 4.5 s stays.
    if (e.interface_index == interface_index && e.record.type == record.type &&
        !same_rdata(e.record.data, record.data) && now - e.received > kGoodbyeDelay) {
      // Only entries doomed just now count, so a repeated flush reports no further change.
      doomed_any = doomed_any || !e.doomed;
      e.doomed = true;
      e.expires = std::min(e.expires, now + kGoodbyeDelay);
      next_expiry_ = std::min(next_expiry_, e.expires);
    }
  }
  return doomed_any;
}

// With `hold`, the record lives for that long whatever its TTL; without it, the record keeps its
// TTL and is marked unicast_only.
Cache::Stored Cache::insert_one_shot(const NameKey& key, const ResourceRecord& record,
                                     std::uint32_t interface_index, net::Family family,
                                     TimePoint now, double jitter,
                                     std::optional<Clock::duration> hold) {
  if (record.rclass != kClassIn) return {};
  auto found = by_name_.find(key);
  const auto data_hash = rdata_hash(record.data);
  if (found != by_name_.end()) {
    for (const auto& e : found->second) {
      // A reply to an earlier question never undoes a goodbye or a cache-flush that came since.
      if (same_record(e, record, interface_index, data_hash) && e.doomed) return {};
      if (hold) continue;
      // Its multicast TTL and refreshes stand; a one-shot TTL of 10 s would only shorten them.
      if (same_record(e, record, interface_index, data_hash) && !e.doomed && !e.one_shot &&
          !e.unicast_only) {
        return {};
      }
    }
  }
  // Held, it is the rounds that keep a record alive from now on, even one first learnt by
  // multicast (or by a unicast reply to port 5353, which a firewall may let in): multicast will
  // not renew it.
  const Stored stored = insert(key, record, interface_index, family, now, jitter);
  // A goodbye may have left no list under this key, and the lookup below would create an empty
  // one.
  if (record.ttl == 0) return stored;
  // insert() clears both marks on renewal, so they can be set only after it.
  for (auto& e : by_name_[key]) {
    if (!same_record(e, record, interface_index, data_hash)) continue;
    if (!hold) {
      e.unicast_only = true;
      continue;
    }
    // A TTL of 10 s with a hold of 75 s gives 75 s. next_expiry_ may still stand at the 10 s set
    // by insert(), which costs one scan that removes nothing.
    e.expires = now + *hold;  // the TTL stays as answered
    e.one_shot = true;
    next_expiry_ = std::min(next_expiry_, e.expires);
  }
  return stored;
}

// Hands the interface's held records back to ordinary ageing, with refreshes counted from now.
// Returns the shortest TTL among them, or 0 when none was held; a stored record never has TTL 0.
std::uint32_t Cache::release_one_shot(std::uint32_t interface_index, TimePoint now) {
  std::uint32_t shortest = 0;
  for_each_mutable([&](const NameKey&, CacheEntry& e) {
    if (!e.one_shot || e.interface_index != interface_index) return;
    e.one_shot = false;
    e.unicast_only = true;  // the next multicast answer brings its real TTL
    e.received = now;
    e.refresh_step = 0;
    // Never shortens what is left: with a TTL of 10 s, 4 s left become 10 s and 30 s stay 30 s. A
    // doomed record keeps its near end.
    if (!e.doomed) e.expires = std::max(e.expires, now + seconds(e.record.ttl));
    next_expiry_ = std::min(next_expiry_, e.expires);
    if (shortest == 0 || e.record.ttl < shortest) shortest = e.record.ttl;
  });
  return shortest;
}

bool Cache::expire(TimePoint now) {
  if (now < next_expiry_) return false;
  const std::size_t before = size_;
  // Starts from the maximum so that the survivors alone set the next deadline, which may then move
  // later.
  next_expiry_ = TimePoint::max();
  for (auto it = by_name_.begin(); it != by_name_.end();) {
    auto& entries = it->second;
    size_ -= std::erase_if(entries, [&](const CacheEntry& e) {
      return e.expires <= now || (e.poof_queries >= 2 && e.poof_deadline <= now);
    });
    for (const auto& e : entries) {
      next_expiry_ = std::min(next_expiry_, e.expires);
      if (e.poof_queries >= 2) next_expiry_ = std::min(next_expiry_, e.poof_deadline);
    }
    it = entries.empty() ? by_name_.erase(it) : std::next(it);
  }
  return size_ != before;
}

// next_expiry_ may now be earlier than needed, which is harmless: the next expire() works it out
// afresh.
void Cache::remove_interface(std::uint32_t interface_index) {
  for (auto it = by_name_.begin(); it != by_name_.end();) {
    auto& entries = it->second;
    size_ -= std::erase_if(
        entries, [&](const CacheEntry& e) { return e.interface_index == interface_index; });
    it = entries.empty() ? by_name_.erase(it) : std::next(it);
  }
}

// Works across all interfaces; a null `data` removes all records of the type. `data` must not
// point into an entry of this name, since erasing moves entries while it is still being read.
void Cache::remove(const Name& name, std::uint16_t type, const RData* data) {
  auto it = by_name_.find(NameKey(name));
  if (it == by_name_.end()) return;
  auto& entries = it->second;
  size_ -= std::erase_if(entries, [&](const CacheEntry& e) {
    return e.record.type == type && (!data || same_rdata(e.record.data, *data));
  });
  if (entries.empty()) by_name_.erase(it);
}

void Cache::observe_query(const Question& question,
                          const std::vector<ResourceRecord>& known_answers,
                          std::uint32_t interface_index, TimePoint now) {
  auto it = by_name_.find(NameKey(question.name));
  if (it == by_name_.end()) return;
  for (auto& e : it->second) {
    if (e.interface_index != interface_index || e.doomed) continue;
    if (question.type != rr_type::any && question.type != e.record.type) continue;
    // A record the asker listed as known draws no answer, so silence about it proves nothing.
    const bool known = std::any_of(known_answers.begin(), known_answers.end(), [&](const auto& k) {
      return k.type == e.record.type && same_name(k.name, e.record.name) &&
             same_rdata(k.data, e.record.data);
    });
    if (known) continue;
    // The first query starts the window and later ones do not move it. Queries at 0 s and 4 s make
    // the entry due at 10 s unless insert() renews it and resets the count; a single query never
    // removes it.
    if (e.poof_queries++ == 0) e.poof_deadline = now + kPoofWindow;
    if (e.poof_queries >= 2) next_expiry_ = std::min(next_expiry_, e.poof_deadline);
  }
}

void Cache::evict(std::size_t count,
                  const std::function<bool(const NameKey&, const CacheEntry&)>& useful) {
  if (count == 0) return;
  // Pairs sort false before true, then by serial: useless records go first, and among equals the
  // one renewed longest ago. `useful` must answer alike in both passes, or the number removed will
  // differ from `count`.
  std::vector<std::pair<bool, std::uint64_t>> ranks;
  ranks.reserve(size_);
  for_each([&](const NameKey& key, const CacheEntry& e) {
    ranks.emplace_back(useful(key, e), e.serial);
  });
  // Also keeps ranks[count] below within bounds.
  if (count >= ranks.size()) {
    by_name_.clear();
    size_ = 0;
    return;
  }
  std::nth_element(ranks.begin(), ranks.begin() + static_cast<std::ptrdiff_t>(count), ranks.end());
  // Serials are unique, so exactly `count` entries rank lower. For count 2 and (true, 3), (false,
  // 7), (true, 5), (false, 9), the limit is (true, 3), and 7 and 9 go.
  const auto keep_from = ranks[count];  // entries ranked below this one go
  for (auto it = by_name_.begin(); it != by_name_.end();) {
    auto& entries = it->second;
    size_ -= std::erase_if(entries, [&](const CacheEntry& e) {
      return std::make_pair(useful(it->first, e), e.serial) < keep_from;
    });
    it = entries.empty() ? by_name_.erase(it) : std::next(it);
  }
}

std::vector<const CacheEntry*> Cache::find(const Name& name, std::uint16_t type) const {
  return find(NameKey(name), type);
}

// The pointers lead into the stored lists and hold only until the cache next adds or removes
// entries. Doomed entries are included, as are expired ones not yet swept; renewal keeps an
// entry's place, so the order does not show which is newest.
std::vector<const CacheEntry*> Cache::find(const NameKey& key, std::uint16_t type) const {
  std::vector<const CacheEntry*> out;
  auto it = by_name_.find(key);
  if (it == by_name_.end()) return out;
  for (const auto& e : it->second) {
    if (type == rr_type::any || e.record.type == type) out.push_back(&e);
  }
  return out;
}

}  // namespace nl::mdns
