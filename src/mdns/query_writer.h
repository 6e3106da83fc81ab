// Writing queries: questions packed several to a packet (RFC 6762 §5.3), each with the known
// answers we hold (§7.1), which overflow into truncated packets continued by the next (§7.2).
#pragma once

#include <cstdint>
#include <vector>

#include "mdns/cache.h"
#include "mdns/wire.h"

namespace nl::mdns {

struct Query {
  Name name;
  std::uint16_t type = 0;
  // The first ask of this question in a burst: it goes out one-shot too
  // (Engine::send_burst_copies).
  bool first_of_burst = false;
};

// The messages that ask `questions` on one interface, each question once, in order, none with the
// QU bit; known answers are the records cached from that interface with more than half their TTL
// left.
std::vector<std::vector<std::uint8_t>> write_queries(std::vector<Query> questions,
                                                     const Cache& cache,
                                                     std::uint32_t interface_index,
                                                     std::size_t max_size, TimePoint now);

// The same without known answers: questions packed as many to a packet as fit, each once.
std::vector<std::vector<std::uint8_t>> write_questions(std::vector<Query> questions,
                                                       std::size_t max_size);

struct OneShotQuery {
  std::vector<std::uint8_t> bytes;
  std::vector<Query> asked;  // the questions that fitted
};

// A one-shot query (RFC 6762 §5.1): as many of `questions` as fit, each once, in order, without the
// QU bit, under the ID `id`, and no known answers, so that every answer comes back each time.
// `asked` holds the questions that fitted; the caller sends the rest in another one.
OneShotQuery write_one_shot_query(std::vector<Query> questions, std::uint16_t id,
                                  std::size_t max_size);

}  // namespace nl::mdns
