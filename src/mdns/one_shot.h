// One-shot querying (RFC 6762 §5.1, §6.7) for links where multicast answers do not reach us: a
// firewall that drops inbound UDP to port 5353 still lets in, for a few seconds, the unicast
// replies to a query we sent from another port. Per interface it keeps whether multicast from other
// hosts arrives (the "door"), when the next round of one-shot queries is due, and which rounds'
// answers are still awaited.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "mdns/clock.h"
#include "mdns/query_writer.h"
#include "mdns/wire.h"
#include "net/net.h"

namespace nl::mdns {

// No multicast from another host this long after the first query of a burst: rounds start.
inline constexpr Clock::duration kMulticastWatch = std::chrono::seconds(1);
// Replies to a round count this long after it; firewalls let them in for as long.
inline constexpr Clock::duration kRoundAnswerWindow = std::chrono::seconds(3);
// A round answered by unicast, and no multicast from another host this long after it: the door is
// closed.
inline constexpr Clock::duration kDoorVerdict = std::chrono::seconds(2);
// Rounds follow the first query at 1, 3, 7 and 15 s, then every 15 s.
inline constexpr Clock::duration kFirstRoundInterval = std::chrono::seconds(2);
inline constexpr Clock::duration kRoundInterval = std::chrono::seconds(15);
// Rounds per interface and address family in any minute: each sends a packet per browsed type and
// its follow-ups (follow_up.h). Only bursts in quick succession reach it: the back-off sends 7 in
// the first minute.
inline constexpr std::size_t kRoundsPerMinute = 8;
// The one-shot copies of bursts' first queries per interface and address family in any minute.
inline constexpr std::size_t kBurstCopyPacketsPerMinute = 8;
// Records of one-shot answers carry TTLs of 10 s at most (RFC 6762 §6.7), shorter than the gap
// between rounds: they are kept until the round after next has had its answers instead, so a
// record goes once its host answered neither of two rounds in a row.
inline constexpr Clock::duration kOneShotHold = 2 * kRoundInterval + kRoundAnswerWindow;

// Which minute's budget a one-shot send takes from: the rounds', or the copies of the first queries
// of bursts, which never cost the rounds a slot.
enum class OneShotBudget : std::uint8_t { rounds, burst_copies };

// What a unicast reply on the one-shot socket answers.
enum class Answered : std::uint8_t { nothing, group_query, follow_up };

enum class DoorState : std::uint8_t {
  open,      // multicast from other hosts arrives (or nothing was asked yet): no rounds
  watching,  // a burst of queries began less than kMulticastWatch ago
  probing,   // nothing multicast came: rounds go out, nobody answered one yet
  closed,    // a host answered a round and sent nothing multicast
};

class OneShotRounds {
 public:
  explicit OneShotRounds(std::uint32_t seed) : random_(seed) {}

  // A burst of queries begins on the interface (its first browse query): unless multicast from
  // another host comes within kMulticastWatch, rounds start then.
  void burst_started(std::uint32_t interface_index, TimePoint now);
  // Multicast from another host came in on the mDNS port: the door is open. Gives the state
  // before, which tells whether one-shot records of the interface were held.
  DoorState heard_multicast(std::uint32_t interface_index);
  void forget_interface(std::uint32_t interface_index);

  // The interfaces whose round is due by `now`; their next round is scheduled.
  std::vector<std::uint32_t> take_due(TimePoint now);
  // When the next round of the interface goes; TimePoint::max() while its door is open.
  TimePoint next_round(std::uint32_t interface_index) const;
  // A fresh query ID for a round: random, never 0.
  std::uint16_t fresh_id();
  // A one-shot query (one packet) went out on one family of the interface with these questions:
  // to the group, or by unicast `to` one host, whose replies alone then count.
  void begin_round(std::uint32_t interface_index, net::Family family, std::uint16_t id,
                   const std::vector<Query>& questions, TimePoint now,
                   std::optional<net::IpAddress> to = std::nullopt);
  // Takes a slot of the minute's budget: for rounds one a round, for burst copies one a packet;
  // false once it is spent.
  bool take_slot(std::uint32_t interface_index, net::Family family, TimePoint now,
                 OneShotBudget budget);
  // Whether a unicast reply from `source` answers a query of ours: the ID of one sent on this
  // interface and family within kRoundAnswerWindow (by unicast: to `source`), and one of its
  // questions repeated; or, once a reply of that source did so, no question at all (a reply too
  // big for one packet repeats the question in its first alone, as responders commonly send it).
  // Such an answer may close the door kDoorVerdict after its round.
  Answered answers_round(const Message& message, std::uint32_t interface_index, net::Family family,
                         const net::IpAddress& source, TimePoint now);
  // Closes the doors whose verdict is due; true when one closed.
  bool advance(TimePoint now);

  DoorState state(std::uint32_t interface_index) const;
  // Whether records of one-shot answers on the interface are held between rounds.
  bool holds_records(std::uint32_t interface_index) const;
  // Whether the door of any interface is closed.
  bool any_closed() const;
  TimePoint next_deadline() const;

 private:
  using QuestionKey = std::pair<NameKey, std::uint16_t>;
  struct Round {
    TimePoint sent;
    std::uint16_t id = 0;
    std::set<QuestionKey> questions;
    std::optional<net::IpAddress> to;      // the one host asked, for a unicast query
    std::set<net::IpAddress> answered_by;  // sources whose reply repeated a question
  };
  struct PerFamily {
    std::deque<Round> rounds;                // sent within kRoundAnswerWindow
    std::deque<TimePoint> round_slots;       // rounds begun within the last minute
    std::deque<TimePoint> burst_copy_slots;  // burst copies sent within the last minute
  };
  struct Door {
    DoorState state = DoorState::open;
    TimePoint next_round = TimePoint::max();
    Clock::duration interval{};
    std::optional<TimePoint> verdict;  // closes then, unless multicast comes first
    std::map<net::Family, PerFamily> families;
  };

  std::map<std::uint32_t, Door> doors_;
  std::mt19937 random_;
};

}  // namespace nl::mdns
