// Behind a closed door, on a simulated clock, against hosts that answer one-shot queries in 512
// bytes and drop known-answer queries: what their replies leave out is asked of each host alone,
// sized to fit, and only its own reply counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine_harness.h"
#include "mdns/engine.h"
#include "short_reply_host.h"
#include "test_helpers.h"

namespace nl::mdns {
namespace {

using test_support::name;
using test_support::ShortReplyHost;
using test_support::v4;
using test_support::v6_link_local;

using namespace std::chrono_literals;
using Kind = EngineEvent::Kind;

constexpr const char* kHttp = "_http._tcp.local.";
constexpr const char* kHttps = "_https._tcp.local.";

// Host `i` with `http` + `https` sites, names of 6 to 19 characters, a path each.
ShortReplyHost host(int i, int http, int https) {
  ShortReplyHost h;
  h.host = name("device-" + std::to_string(i) + ".local.");
  const auto octet = static_cast<std::uint8_t>(20 + i);
  h.addresses = {v4(192, 168, 1, octet), v6_link_local(octet)};
  const std::vector<std::string> labels = {
      "Router",           "Printer Office",  "NAS Storage",  "Camera Backyard",    "Thermostat",
      "Media Server Den", "Weather Station", "Plug Kitchen", "Garage Door Opener", "Solar Inverter",
      "Doorbell",         "Music Box Hall"};
  for (int s = 0; s < http + https; ++s) {
    const auto label = labels[static_cast<std::size_t>(s) % labels.size()] + " " +
                       std::to_string(i) + "-" + std::to_string(s);
    h.sites.push_back({label, s < http ? kHttp : kHttps, "/admin/status/" + std::to_string(s)});
  }
  return h;
}

struct Sent {
  TimePoint at;
  OutboundPacket packet;
  Message message;
};

class FollowUpTest : public ::testing::Test, public test_support::EngineHarness {
 protected:
  void start() {
    EngineHarness::start();
    browse({kHttp, kHttps});
  }
  // Sends what the engine wrote to the hosts and their replies back, until nothing is left; the
  // multicast queries from port 5353 go nowhere (the door drops their answers).
  void take_packets() override {
    for (int guard = 0; guard < 1000; ++guard) {
      (void)engine_->take_packets();
      auto packets = engine_->take_one_shot_packets();
      if (packets.empty()) break;
      for (auto& p : packets) {
        auto parsed = parse_message(p.data);
        ASSERT_TRUE(parsed.ok());
        sent_.push_back({now_, p, parsed.value()});
        for (const auto& h : hosts_) {
          const auto source = source_of(h, p.family);
          if (p.to && (*p.to != source || !answer_follow_ups_)) continue;
          const auto reply = h.answer(parsed.value());
          if (reply.empty()) continue;
          const bool for_records = p.to && parsed.value().questions.front().type != rr_type::ptr;
          replies_.push_back({source, reply.size(), for_records});
          receive_from(reply, source);
        }
      }
    }
  }
  static net::IpAddress source_of(const ShortReplyHost& h, net::Family family) {
    return *std::find_if(h.addresses.begin(), h.addresses.end(),
                         [&](const net::IpAddress& a) { return a.family == family; });
  }
  // A one-shot reply from `source` to our address on eth0, the timers left as they are.
  void receive_from(const std::vector<std::uint8_t>& bytes, const net::IpAddress& source) {
    const auto destination = source.is_v4() ? v4(192, 168, 1, 10) : v6_link_local(0x10);
    receive(bytes, {2, source, net::kMdnsPort, destination, 255, true});
  }
  std::set<std::string> every_site() const {
    std::set<std::string> out;
    for (const auto& h : hosts_) {
      for (const auto& s : h.sites) out.insert(ShortReplyHost::full_name(s));
    }
    return out;
  }
  std::vector<const Sent*> follow_ups() const {
    std::vector<const Sent*> out;
    for (const auto& s : sent_) {
      if (s.packet.to) out.push_back(&s);
    }
    return out;
  }

  struct ReplySeen {
    net::IpAddress source;
    std::size_t bytes = 0;
    bool to_follow_up = false;  // one asking for records a host left out
  };

  std::vector<ShortReplyHost> hosts_;
  bool answer_follow_ups_ = true;
  std::vector<Sent> sent_;
  std::vector<ReplySeen> replies_;
};

// Five hosts of ten sites each: a browse reply per type tells each host's first sites whole; each
// host is asked for the rest alone, by unicast, in a query whose reply fits. Every site is listed
// within the first second, and stays through two minutes of rounds, whose follow-ups ask only what
// would run out before the next round.
TEST_F(FollowUpTest, EverySiteOfShortReplyHostsWithinASecondAndKept) {
  for (int i = 0; i < 5; ++i) hosts_.push_back(host(i, 5, 5));
  start();
  run_for(1s);
  EXPECT_EQ(listed(), every_site());
  const auto before = sent_.size();
  run_for(2min);
  EXPECT_EQ(listed(), every_site());
  EXPECT_EQ(std::count_if(events_.begin(), events_.end(),
                          [](const EngineEvent& e) { return e.kind == Kind::service_removed; }),
            0);
  EXPECT_TRUE(engine_->multicast_blocked());
  ASSERT_FALSE(follow_ups().empty());
  // A follow-up asks for the records a host left out, or, after the first query's cut reply to
  // both types together, for one type alone.
  for (const auto* f : follow_ups()) {
    const auto& q = f->message.questions;
    ASSERT_FALSE(q.empty());
    if (q.front().type == rr_type::ptr) {
      EXPECT_EQ(q.size(), 1u);
      EXPECT_LT(f->at, start_ + 1s);
      continue;
    }
    for (const auto& each : q) EXPECT_NE(each.type, rr_type::ptr);
  }
  for (const auto& r : replies_) {
    if (r.to_follow_up) {
      EXPECT_LT(r.bytes, kPossiblyCutReply) << "a follow-up reply was cut";
    }
  }
  // Every round's browse packet asks one type.
  for (const auto& s : sent_) {
    if (s.at > start_ && s.message.questions.front().type == rr_type::ptr) {
      EXPECT_EQ(s.message.questions.size(), 1u);
    }
  }
  // Steady: per family, 4 rounds a minute of 2 browse packets, and each host's renewal every other
  // round.
  std::map<net::Family, std::size_t> browse;
  std::map<net::Family, std::size_t> followed;
  for (std::size_t i = before; i < sent_.size(); ++i) {
    const auto& s = sent_[i];
    if (s.at < start_ + 61s || s.at >= start_ + 121s) continue;
    (s.packet.to ? followed : browse)[s.packet.family]++;
  }
  for (const auto family : {net::Family::v4, net::Family::v6}) {
    EXPECT_EQ(browse[family], 4u * 2);
    EXPECT_GT(followed[family], 0u);
    EXPECT_LE(followed[family], 5u * 2);  // each host every other round
  }
}

// A follow-up's reply counts from the host it asked alone; with its ID and question from another
// host on the link it is dropped.
TEST_F(FollowUpTest, FollowUpReplyCountsFromTheHostAskedAlone) {
  hosts_.push_back(host(0, 5, 5));
  answer_follow_ups_ = false;
  start();
  while (follow_ups().empty() && now_ < start_ + 1min) run_for(10ms);
  const auto follow = follow_ups();
  ASSERT_FALSE(follow.empty());
  const auto* f = follow.back();
  const auto asked = *f->packet.to;
  // A second host answers what was asked of the first, under the follow-up's ID.
  auto other = host(0, 5, 5);
  other.host = name("forger.local.");
  Message query = f->message;
  const auto reply = other.answer(query);
  ASSERT_FALSE(reply.empty());
  const auto dropped = engine_->stats().packets_dropped;
  receive_from(reply, asked.is_v4() ? v4(192, 168, 1, 99) : v6_link_local(0x99));
  EXPECT_EQ(engine_->stats().packets_dropped, dropped + 1);
  receive_from(reply, asked);
  EXPECT_EQ(engine_->stats().packets_dropped, dropped + 1);
}

// A browse reply of 450 bytes or more may have been cut short: it is counted so. A host with twelve
// sites of one type tells only those whose pointers fit its 512 bytes, on every round: the rest
// cannot be had by one-shot queries. Nothing asks for them endlessly; the budget holds.
TEST_F(FollowUpTest, CutRepliesAreCountedAndWhatTheyCannotHoldIsNotChased) {
  hosts_.push_back(host(0, 12, 0));
  start();
  run_for(1s);
  EXPECT_GT(engine_->stats().one_shot_replies_possibly_cut, 0u);
  const auto first = listed();
  EXPECT_GE(first.size(), 4u);
  EXPECT_LT(first.size(), 12u);
  run_for(1min);
  EXPECT_EQ(listed(), first);
  const auto per_round = std::count_if(sent_.begin(), sent_.end(), [&](const Sent& s) {
    return s.packet.to && s.at >= start_ + 30s && s.at < start_ + 31s;
  });
  EXPECT_LE(per_round, 2);  // one a family
}

// With more hosts lacking records than a round's allowance, the round sends 32 follow-ups a family
// and counts the rest as refused.
TEST_F(FollowUpTest, ARoundSendsAtMost32FollowUpsAFamily) {
  for (int i = 0; i < 40; ++i) hosts_.push_back(host(i, 5, 5));
  start();
  run_for(500ms);
  std::map<net::Family, std::size_t> first_round;
  for (const auto& s : sent_) {
    if (s.packet.to && s.at < start_ + 1s) first_round[s.packet.family]++;
  }
  EXPECT_EQ(first_round[net::Family::v4], kFollowUpsPerRound);
  EXPECT_EQ(first_round[net::Family::v6], kFollowUpsPerRound);
  EXPECT_GE(engine_->stats().one_shot_sends_refused, 2u * (40 - kFollowUpsPerRound));
  // Each sized from what its host showed: no reply to one came near the cut.
  for (const auto& r : replies_) {
    if (r.to_follow_up) {
      EXPECT_LT(r.bytes, kPossiblyCutReply);
    }
  }
}

}  // namespace
}  // namespace nl::mdns
