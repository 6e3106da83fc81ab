/*
 * Decides per interface when one-shot rounds are due and which unicast replies count as answers to
 * them. A door moves from open to watching in burst_started, to probing in take_due and to closed
 * in advance, once a verdict set by answers_round has come due; heard_multicast opens it again
 * from any state. The caller records every packet it sends with begin_round, since answers_round
 * matches replies only against those entries. The const lookups take an interface without an entry
 * as open.
 */
#include "mdns/one_shot.h"

#include <algorithm>

namespace nl::mdns {
namespace {

constexpr Clock::duration kPacketBudgetSpan = std::chrono::minutes(1);

}  // namespace

void OneShotRounds::burst_started(std::uint32_t interface_index, TimePoint now) {
  auto& door = doors_[interface_index];
  // The other browses' first queries of the same burst leave the watch as it began.
  if (door.state == DoorState::watching) return;
  if (door.state == DoorState::open) door.state = DoorState::watching;
  // A closed or probing door stays so; its rounds start over quickly, as the queries do.
  door.next_round = now + kMulticastWatch;
  // Restarting the interval matters for a closed door too, which may have backed off to
  // kRoundInterval.
  door.interval = kFirstRoundInterval;
}

DoorState OneShotRounds::heard_multicast(std::uint32_t interface_index) {
  auto it = doors_.find(interface_index);
  if (it == doors_.end()) return DoorState::open;
  auto& door = it->second;
  const DoorState before = door.state;
  door.state = DoorState::open;
  door.next_round = TimePoint::max();
  // A verdict left behind could close the door during a later burst: once that burst reached
  // probing, advance would act on the old answer. The awaited rounds stay, so late replies to them
  // are still recognised.
  door.verdict.reset();
  return before;
}

void OneShotRounds::forget_interface(std::uint32_t interface_index) {
  // The awaited rounds and spent slots go with the door: replies still under way then answer
  // nothing, and the minute's budgets start afresh.
  doors_.erase(interface_index);
}

std::vector<std::uint32_t> OneShotRounds::take_due(TimePoint now) {
  std::vector<std::uint32_t> due;
  for (auto& [index, door] : doors_) {
    if (door.state == DoorState::open || door.next_round > now) continue;
    if (door.state == DoorState::watching) door.state = DoorState::probing;
    due.push_back(index);
    // Counted from `now`, not from the missed time, so a late wake-up gives one round and no
    // catch-up. After a burst at 0 s, the round at 1 s sets the next for 3 s and the interval to 4
    // s; then come 7 s with 8 s, and 15 s with the doubled 16 s capped to 15 s.
    door.next_round = now + door.interval;
    door.interval = std::min(door.interval * 2, kRoundInterval);
  }
  return due;
}

TimePoint OneShotRounds::next_round(std::uint32_t interface_index) const {
  auto it = doors_.find(interface_index);
  if (it == doors_.end() || it->second.state == DoorState::open) return TimePoint::max();
  return it->second.next_round;
}

std::uint16_t OneShotRounds::fresh_id() {
  // Never 0, the ID of every multicast query and answer.
  return static_cast<std::uint16_t>(std::uniform_int_distribution<int>(1, 0xFFFF)(random_));
}

void OneShotRounds::begin_round(std::uint32_t interface_index, net::Family family, std::uint16_t id,
                                const std::vector<Query>& questions, TimePoint now,
                                std::optional<net::IpAddress> to) {
  // Rounds are appended in sending order, so the expired ones are all at the front; this relies on
  // `now` not going backwards between calls.
  auto& rounds = doors_[interface_index].families[family].rounds;
  while (!rounds.empty() && now - rounds.front().sent > kRoundAnswerWindow) rounds.pop_front();
  Round round;
  round.sent = now;
  round.id = id;
  round.to = to;
  for (const auto& q : questions) round.questions.emplace(NameKey(q.name), q.type);
  rounds.push_back(std::move(round));
}

bool OneShotRounds::take_slot(std::uint32_t interface_index, net::Family family, TimePoint now,
                              OneShotBudget budget) {
  auto& per_family = doors_[interface_index].families[family];
  const bool rounds = budget == OneShotBudget::rounds;
  // A sliding minute, not a calendar one: with eight slots taken at 0 to 7 s, a ninth is refused
  // until 60 s, when the first one leaves. A refusal stores nothing, so repeated attempts do not
  // prolong the wait.
  auto& slots = rounds ? per_family.round_slots : per_family.burst_copy_slots;
  while (!slots.empty() && now - slots.front() >= kPacketBudgetSpan) slots.pop_front();
  if (slots.size() >= (rounds ? kRoundsPerMinute : kBurstCopyPacketsPerMinute)) return false;
  slots.push_back(now);
  return true;
}

Answered OneShotRounds::answers_round(const Message& message, std::uint32_t interface_index,
                                      net::Family family, const net::IpAddress& source,
                                      TimePoint now) {
  auto door = doors_.find(interface_index);
  if (door == doors_.end()) return Answered::nothing;
  auto per_family = door->second.families.find(family);
  if (per_family == door->second.families.end()) return Answered::nothing;
  auto& rounds = per_family->second.rounds;
  while (!rounds.empty() && now - rounds.front().sent > kRoundAnswerWindow) rounds.pop_front();
  // A match does not use the round up, as many hosts may answer the same group query.
  for (auto& round : rounds) {
    if (round.id != message.id || (round.to && *round.to != source)) continue;
    const bool repeats_question =
        std::any_of(message.questions.begin(), message.questions.end(), [&](const Question& q) {
          return round.questions.count({NameKey(q.name), q.type}) != 0;
        });
    // Depends on the order of arrival: a packet without questions that overtakes the first packet
    // of its reply answers nothing.
    const bool continues_reply = message.questions.empty() && round.answered_by.count(source);
    if (!repeats_question && !continues_reply) continue;
    if (repeats_question) round.answered_by.insert(source);
    // Only the first answer sets the verdict, so further replies cannot put off the closing. For a
    // round sent at 10 s, a reply at 10.2 s gives 12 s; one at 12.5 s, still within the answer
    // window, gives 12.5 s rather than a time already past.
    if (door->second.state == DoorState::probing && !door->second.verdict) {
      door->second.verdict = std::max(round.sent + kDoorVerdict, now);
    }
    return round.to ? Answered::follow_up : Answered::group_query;
  }
  return Answered::nothing;
}

bool OneShotRounds::advance(TimePoint now) {
  bool closed = false;
  for (auto& [index, door] : doors_) {
    if (!door.verdict || *door.verdict > now) continue;
    door.verdict.reset();
    if (door.state != DoorState::probing) continue;
    // Rounds go on behind a closed door, as take_due passes over open ones alone.
    door.state = DoorState::closed;
    closed = true;
  }
  return closed;
}

DoorState OneShotRounds::state(std::uint32_t interface_index) const {
  auto it = doors_.find(interface_index);
  return it == doors_.end() ? DoorState::open : it->second.state;
}

bool OneShotRounds::holds_records(std::uint32_t interface_index) const {
  const DoorState s = state(interface_index);
  return s == DoorState::probing || s == DoorState::closed;
}

bool OneShotRounds::any_closed() const {
  return std::any_of(doors_.begin(), doors_.end(),
                     [](const auto& door) { return door.second.state == DoorState::closed; });
}

TimePoint OneShotRounds::next_deadline() const {
  TimePoint deadline = TimePoint::max();
  for (const auto& [index, door] : doors_) {
    // The deadline moves on only once its owner has run: take_due for a round, advance for a
    // verdict. A caller that wakes for it has to call both.
    if (door.state != DoorState::open) deadline = std::min(deadline, door.next_round);
    if (door.verdict) deadline = std::min(deadline, *door.verdict);
  }
  return deadline;
}

}  // namespace nl::mdns
