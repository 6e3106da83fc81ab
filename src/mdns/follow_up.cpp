#include "mdns/follow_up.h"

#include <algorithm>
#include <set>
#include <string>
#include <utility>

namespace nl::mdns {
namespace {

// Hosts kept per interface and family; past it a new source is not followed up (a flood of forged
// sources cannot grow the table).
constexpr std::size_t kHostsPerLink = 256;
// A host not heard from this long is forgotten, with what its replies showed.
constexpr Clock::duration kHostMemory = std::chrono::minutes(2);
// Sizes assumed for what a host has not shown yet.
constexpr std::size_t kUnseenTxtBytes = 64;
// Made afresh where needed: the I/O thread may still run while the program's statics go.
Name unseen_target() {
  return Name{{"host-name-unseen", "local"}};
}

// The live records of the name and type on the interface, and whether one lasts until `until`.
struct Held {
  std::vector<const CacheEntry*> live;
  bool lasts = false;
};

Held held(const Cache& cache, const Name& name, std::uint16_t type, std::uint32_t interface_index,
          TimePoint until) {
  Held out;
  for (const auto* e : cache.find(name, type)) {
    if (e->interface_index != interface_index || e->doomed) continue;
    out.live.push_back(e);
    if (e->expires >= until) out.lasts = true;
  }
  return out;
}

// TXT data of `bytes` (as its longest seen), in strings of at most 255 bytes.
TxtData txt_of_size(std::size_t bytes) {
  TxtData data;
  for (std::size_t left = std::max(bytes, kUnseenTxtBytes); left > 1;) {
    const std::size_t length = std::min<std::size_t>(left - 1, 255);
    data.strings.emplace_back(length, 'x');
    left -= length + 1;
  }
  return data;
}

ResourceRecord answer(const Name& owner, std::uint16_t type, RData data) {
  ResourceRecord r;
  r.name = owner;
  r.type = type;
  r.ttl = 10;
  r.data = std::move(data);
  return r;
}

}  // namespace

std::vector<Query> follow_up_questions(const RepliedHost& host, const Cache& cache,
                                       TimePoint renew_before) {
  const auto index = host.interface_index;
  // The reply as the host would write it: questions repeated, then the answers and the addresses
  // of each SRV target once.
  MessageWriter reply(0xFFFF, 0, flags::response | flags::authoritative);
  std::vector<ResourceRecord> answers;
  std::set<NameKey> targets_written;
  std::vector<Query> asked;
  std::set<NameKey> seen;
  for (const auto& instance : host.instances) {
    if (!seen.insert(NameKey(instance)).second) continue;
    std::vector<Query> questions;
    std::vector<ResourceRecord> records;
    const auto srv = held(cache, instance, rr_type::srv, index, renew_before);
    const auto txt = held(cache, instance, rr_type::txt, index, renew_before);
    if (!srv.lasts) questions.push_back({instance, rr_type::srv});
    if (!txt.lasts) questions.push_back({instance, rr_type::txt});
    const Name target = srv.live.empty()
                            ? (host.target.labels.empty() ? unseen_target() : host.target)
                            : std::get<SrvData>(srv.live.front()->record.data).target;
    if (!srv.lasts) {
      records.push_back(srv.live.empty() ? answer(instance, rr_type::srv, SrvData{0, 0, 0, target})
                                         : srv.live.front()->record);
    }
    if (!txt.lasts) {
      records.push_back(txt.live.empty()
                            ? answer(instance, rr_type::txt, txt_of_size(host.txt_bytes))
                            : txt.live.front()->record);
    }
    const auto a = held(cache, target, rr_type::a, index, renew_before);
    const auto aaaa = held(cache, target, rr_type::aaaa, index, renew_before);
    // The host's addresses, asked when none lasts: the families it has, or both when none came.
    // An SRV target with no address at all is asked for once its SRV record came.
    if (!srv.live.empty() && !a.lasts && !aaaa.lasts) {
      if (!a.live.empty() || aaaa.live.empty()) questions.push_back({target, rr_type::a});
      if (!aaaa.live.empty() || a.live.empty()) questions.push_back({target, rr_type::aaaa});
    }
    // Responders add the addresses of an SRV target they answer for, once a reply.
    const bool addresses_come = !srv.lasts || questions.size() > (txt.lasts ? 0u : 1u);
    if (addresses_come && targets_written.insert(NameKey(target)).second) {
      for (const auto* e : a.live) records.push_back(e->record);
      for (const auto* e : aaaa.live) records.push_back(e->record);
      if (a.live.empty() && aaaa.live.empty()) {
        records.push_back(answer(target, rr_type::a, net::IpAddress{}));
        records.push_back(answer(target, rr_type::aaaa, net::IpAddress{net::Family::v6, {}}));
      }
    }
    if (questions.empty()) continue;
    MessageWriter trial = reply;
    for (const auto& q : questions) (void)trial.add_question({q.name, q.type, kClassIn, false});
    auto trial_answers = answers;
    trial_answers.insert(trial_answers.end(), records.begin(), records.end());
    // Questions come before the answers on the wire: write the answers after all of them.
    MessageWriter sized = trial;
    for (const auto& r : trial_answers) (void)sized.add_answer(r);
    if (!asked.empty() && sized.size() > host.reply_target) break;
    reply = std::move(trial);
    answers = std::move(trial_answers);
    asked.insert(asked.end(), questions.begin(), questions.end());
  }
  return asked;
}

void FollowUps::round_started(std::uint32_t interface_index, net::Family family, TimePoint now,
                              bool types_together) {
  windows_[{interface_index, family}] = {now, kFollowUpsPerRound, types_together};
}

void FollowUps::heard(std::uint32_t interface_index, net::Family family,
                      const net::IpAddress& source, const Message& message, std::size_t bytes,
                      std::vector<Name> instances, bool to_follow_up, TimePoint now) {
  const Link link{interface_index, family};
  auto found = hosts_.find({interface_index, family, source});
  if (found == hosts_.end()) {
    std::erase_if(hosts_, [&](const auto& entry) {
      return now - entry.second.round >= kHostMemory && entry.second.settles == TimePoint::max();
    });
    const auto on_link = std::count_if(hosts_.begin(), hosts_.end(), [&](const auto& entry) {
      return std::get<0>(entry.first) == interface_index && std::get<1>(entry.first) == family;
    });
    if (static_cast<std::size_t>(on_link) >= kHostsPerLink) return;
    found = hosts_.try_emplace({interface_index, family, source}).first;
    found->second.seen.interface_index = interface_index;
    found->second.seen.family = family;
    found->second.seen.address = source;
  }
  Host& host = found->second;
  for (const auto* section : {&message.answers, &message.additionals}) {
    for (const auto& r : *section) {
      if (const auto* txt = std::get_if<TxtData>(&r.data); txt && r.type == rr_type::txt) {
        std::size_t size = 0;
        for (const auto& s : txt->strings) size += 1 + s.size();
        host.seen.txt_bytes = std::max(host.seen.txt_bytes, size);
      }
      if (const auto* srv = std::get_if<SrvData>(&r.data); srv && r.type == rr_type::srv) {
        host.seen.target = srv->target;
      }
    }
  }
  if (bytes >= kPossiblyCutReply) {
    ++possibly_cut_;
    // A follow-up for records was sized too big; one for a type alone answers as a browse does.
    if (to_follow_up && instances.empty()) {
      host.seen.reply_target =
          std::max(kSmallestReplyTarget, host.seen.reply_target - host.seen.reply_target / 4);
    }
  }
  auto window = windows_.find(link);
  if (window == windows_.end()) return;
  const TimePoint start = window->second.start;
  if (host.round != start) {
    host.round = start;
    host.seen.instances.clear();
    host.seen.ask_types_apart = false;
  }
  // Cut at 512 bytes, not split over packets as a bigger reply is.
  if (!to_follow_up && window->second.types_together && bytes >= kPossiblyCutReply &&
      bytes <= kShortReplyLimit) {
    host.seen.ask_types_apart = true;
  }
  for (auto& instance : instances) {
    const bool listed = std::any_of(host.seen.instances.begin(), host.seen.instances.end(),
                                    [&](const Name& n) { return same_name(n, instance); });
    if (!listed) host.seen.instances.push_back(std::move(instance));
  }
  if (host.followed_up == start || now >= start + kFollowUpWindow) return;
  host.settles = std::min(now + kFollowUpSettle, start + kFollowUpWindow);
}

std::vector<const RepliedHost*> FollowUps::take_settled(TimePoint now) {
  std::vector<const RepliedHost*> due;
  for (auto& [key, host] : hosts_) {
    if (host.settles > now) continue;
    host.settles = TimePoint::max();
    host.followed_up = host.round;
    due.push_back(&host.seen);
  }
  return due;
}

bool FollowUps::take_allowance(std::uint32_t interface_index, net::Family family, TimePoint now) {
  auto window = windows_.find({interface_index, family});
  if (window == windows_.end() || now >= window->second.start + kFollowUpWindow ||
      window->second.left == 0) {
    ++refused_;
    return false;
  }
  --window->second.left;
  return true;
}

void FollowUps::forget_interface(std::uint32_t interface_index) {
  std::erase_if(windows_, [&](const auto& w) { return w.first.first == interface_index; });
  std::erase_if(hosts_, [&](const auto& h) { return std::get<0>(h.first) == interface_index; });
}

TimePoint FollowUps::next_deadline() const {
  TimePoint deadline = TimePoint::max();
  for (const auto& [key, host] : hosts_) deadline = std::min(deadline, host.settles);
  return deadline;
}

}  // namespace nl::mdns
