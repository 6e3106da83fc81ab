#include "mdns/query_writer.h"

#include <set>
#include <string>
#include <utility>

namespace nl::mdns {
namespace {

std::vector<Query> asked_once(std::vector<Query> questions) {
  std::vector<Query> unique;
  std::set<std::pair<NameKey, std::uint16_t>> seen;
  for (auto& q : questions) {
    // The unicast flag is not part of the key, so of two questions differing only in it, the first
    // wins.
    if (seen.emplace(NameKey(q.name), q.type).second) unique.push_back(std::move(q));
  }
  return unique;
}

// A cached record as a known answer: the TTL it has left, no cache-flush bit.
ResourceRecord known_answer(const CacheEntry& entry, TimePoint now) {
  ResourceRecord known = entry.record;
  known.cache_flush = false;
  // Whole seconds, rounded down: 90.7 s left is sent as 90. The entry must not have expired, or
  // the unsigned result would wrap.
  known.ttl = static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::seconds>(entry.expires - now).count());
  return known;
}

// Questions packed several to a packet, each followed by the known answers `known` gives for each
// question (overflowing into truncated packets, RFC 6762 §7.2).
template <typename KnownAnswers>
std::vector<std::vector<std::uint8_t>> pack(const std::vector<Query>& unique, std::size_t max_size,
                                            KnownAnswers&& known) {
  std::vector<std::vector<std::uint8_t>> out;
  std::size_t next = 0;
  while (next < unique.size()) {
    MessageWriter writer(max_size);
    const std::size_t first = next;
    // Never QU from port 5353: other programs may hold it too, and a unicast reply reaches only
    // one of its sockets; the first asks go one-shot as well, whose replies come to us alone.
    while (next < unique.size() &&
           writer.add_question({unique[next].name, unique[next].type, kClassIn, false})) {
      ++next;
    }
    if (next == first) {  // cannot happen with valid names; never loop on it
      ++next;
      continue;
    }
    for (std::size_t i = first; i < next; ++i) {
      for (const auto& answer : known(unique[i])) {
        if (writer.add_answer(answer)) continue;
        if (writer.question_count() == 0 && writer.record_count() == 0) continue;  // never fits
        writer.set_flags(flags::truncated);
        out.push_back(writer.finish());
        writer = MessageWriter(max_size);
        (void)writer.add_answer(answer);
      }
    }
    out.push_back(writer.finish());
  }
  return out;
}

}  // namespace

std::vector<std::vector<std::uint8_t>> write_queries(std::vector<Query> questions,
                                                     const Cache& cache,
                                                     std::uint32_t interface_index,
                                                     std::size_t max_size, TimePoint now) {
  return pack(asked_once(std::move(questions)), max_size, [&](const Query& q) {
    std::vector<ResourceRecord> known;
    for (const auto* e : cache.find(q.name, q.type)) {
      if (e->interface_index == interface_index && e->fresh_for_known_answer(now)) {
        known.push_back(known_answer(*e, now));
      }
    }
    return known;
  });
}

std::vector<std::vector<std::uint8_t>> write_questions(std::vector<Query> questions,
                                                       std::size_t max_size) {
  return pack(asked_once(std::move(questions)), max_size,
              [](const Query&) { return std::vector<ResourceRecord>{}; });
}

OneShotQuery write_one_shot_query(std::vector<Query> questions, std::uint16_t id,
                                  std::size_t max_size) {
  MessageWriter writer(max_size, id);
  OneShotQuery query;
  for (auto& q : asked_once(std::move(questions))) {
    if (!writer.add_question({q.name, q.type, kClassIn, false})) break;
    query.asked.push_back(std::move(q));
  }
  query.bytes = writer.finish();
  return query;
}

}  // namespace nl::mdns
