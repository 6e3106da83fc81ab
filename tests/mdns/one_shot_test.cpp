// One-shot rounds and the door on a simulated clock: when rounds go out and what they ask, which
// unicast replies count, when the door closes and opens, and how long their records last.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine_harness.h"
#include "mdns/engine.h"
#include "test_helpers.h"

namespace nl::mdns {
namespace {

using test_support::name;
using test_support::numbered;
using test_support::record;
using test_support::v4;
using test_support::v6_link_local;

using namespace std::chrono_literals;
using Kind = EngineEvent::Kind;

constexpr const char* kHttp = "_http._tcp.local.";
constexpr const char* kHttps = "_https._tcp.local.";

std::string instance(std::string_view label) {
  return std::string(label) + "." + kHttp;
}

// The records of one website as a responder answers a one-shot query: TTL 10 s, no cache-flush.
std::vector<ResourceRecord> website(std::string_view label, std::string_view host,
                                    net::IpAddress address, std::uint32_t ttl = 10) {
  return {record(kHttp, rr_type::ptr, name(instance(label)), ttl),
          record(instance(label), rr_type::srv, SrvData{0, 0, 80, name(host)}, ttl),
          record(instance(label), rr_type::txt, TxtData{{"path=/"}}, ttl),
          record(host, rr_type::a, address, ttl)};
}

struct OneShotPacket {
  TimePoint at;
  net::Family family;
  Message message;
  std::optional<net::IpAddress> to;  // a follow-up's host
};

// A reply comes unicast to our address unless a case says otherwise.
struct Reply : test_support::Arrival {
  Reply() { destination = v4(192, 168, 1, 10); }
};

class OneShotTest : public ::testing::Test, public test_support::EngineHarness {
 protected:
  void start() {
    EngineHarness::start();
    browse({kHttp, kHttps});
  }
  void take_packets() override {
    for (auto& p : engine_->take_packets()) {
      auto parsed = parse_message(p.data);
      ASSERT_TRUE(parsed.ok());
      for (const auto& q : parsed.value().questions) EXPECT_FALSE(q.unicast_response) << "QU";
      multicast_.push_back({now_, p.family, std::move(parsed.value()), std::nullopt});
    }
    for (auto& p : engine_->take_one_shot_packets()) {
      EXPECT_EQ(p.interface_index, 2u);
      auto parsed = parse_message(p.data);
      ASSERT_TRUE(parsed.ok());
      one_shot_.push_back({now_, p.family, std::move(parsed.value()), p.to});
    }
  }
  void deliver(const Message& message, Reply r, bool one_shot) {
    r.one_shot = one_shot;
    EngineHarness::deliver(message, r);
  }
  // The reply of a responder to the latest round on the family of `r.source`: its ID, its
  // questions repeated, `answers`.
  Message reply_to_round(std::vector<ResourceRecord> answers, const Reply& r = {}) const {
    const auto family = r.source.family;
    auto last = std::find_if(one_shot_.rbegin(), one_shot_.rend(),
                             [&](const OneShotPacket& p) { return p.family == family; });
    EXPECT_NE(last, one_shot_.rend());
    Message m;
    m.flags = flags::response | flags::authoritative;
    if (last != one_shot_.rend()) {
      m.id = last->message.id;
      m.questions = last->message.questions;
    }
    m.answers = std::move(answers);
    return m;
  }
  void answer_round(std::vector<ResourceRecord> answers, const Reply& r = {}) {
    deliver(reply_to_round(std::move(answers), r), r, true);
  }
  // A multicast packet from another host on the mDNS port.
  void multicast_from(net::IpAddress source, std::vector<ResourceRecord> answers) {
    Message m;
    m.flags = flags::response | flags::authoritative;
    m.answers = std::move(answers);
    Reply r;
    r.source = source;
    r.destination = net::mdns_group(source.family);
    deliver(m, r, false);
  }
  // Seconds after the start of each one-shot packet of the family that asks for the browsed types:
  // the rounds and the first queries of bursts, not the first asks for what an instance lacks.
  std::vector<double> round_times(net::Family family) const {
    std::vector<double> out;
    for (const auto& p : one_shot_) {
      const auto& q = p.message.questions;
      if (p.family != family || q.empty() || q[0].type != rr_type::ptr ||
          name_to_text(q[0].name) != kHttp) {
        continue;
      }
      out.push_back(std::chrono::duration<double>(p.at - start_).count());
    }
    return out;
  }
  bool listed(std::string_view label) const {
    return EngineHarness::listed().count(instance(label)) == 1;
  }
  // Answers the rounds of both families until `span` has passed, as a responder behind the door.
  void answer_every_round(Clock::duration span, std::vector<ResourceRecord> answers) {
    const TimePoint end = now_ + span;
    while (now_ < end) {
      run_for(std::min<Clock::duration>(100ms, end - now_));
      for (std::size_t& answered = answered_; answered < one_shot_.size(); ++answered) {
        Reply r;
        if (one_shot_[answered].family == net::Family::v6) r.source = v6_link_local(0x20);
        Message m;
        m.flags = flags::response | flags::authoritative;
        m.id = one_shot_[answered].message.id;
        m.questions = one_shot_[answered].message.questions;
        m.answers = answers;
        deliver(m, r, true);
      }
    }
  }

  std::vector<OneShotPacket> multicast_;  // from port 5353
  std::vector<OneShotPacket> one_shot_;
  std::size_t answered_ = 0;  // rounds answered by answer_every_round
};

// On an empty LAN: the first query goes one-shot too, and with no multicast from another host in
// the first second a round goes with the multicast query at 1, 3, 7 and 15 s, then every 15 s;
// each a fresh ID per packet, a packet per browsed type and family, no QU bit, no known answers;
// the door stays unknown.
TEST_F(OneShotTest, RoundsBackOffOnAnEmptyLan) {
  start();
  run_for(2min);
  const std::vector<double> want = {0, 1, 3, 7, 15, 30, 45, 60, 75, 90, 105, 120};
  EXPECT_EQ(round_times(net::Family::v4), want);
  EXPECT_EQ(round_times(net::Family::v6), want);
  // The first query's copy asks both types in one packet; each round a packet per type.
  EXPECT_EQ(one_shot_.size(), 2 + 2 * 2 * (want.size() - 1));
  std::set<std::uint16_t> ids;
  std::map<std::string, std::size_t> asked;
  for (const auto& p : one_shot_) {
    ids.insert(p.message.id);
    EXPECT_NE(p.message.id, 0);
    EXPECT_FALSE(p.message.is_response());
    EXPECT_FALSE(p.to);
    ASSERT_EQ(p.message.questions.size(), p.at == start_ ? 2u : 1u);
    for (const auto& q : p.message.questions) asked[name_to_text(q.name)]++;
    for (const auto& q : p.message.questions) {
      EXPECT_EQ(q.type, rr_type::ptr);
      EXPECT_FALSE(q.unicast_response);
    }
    EXPECT_TRUE(p.message.answers.empty());
  }
  EXPECT_EQ(asked[kHttp], 2 * want.size());
  EXPECT_EQ(asked[kHttps], 2 * want.size());
  EXPECT_GE(ids.size(), one_shot_.size() - 1);  // fresh each time (a 16-bit draw may repeat)
  // Each of the first five goes with a multicast query of the browse schedule.
  std::vector<double> multicast_times;
  for (const auto& p : multicast_) {
    multicast_times.push_back(std::chrono::duration<double>(p.at - start_).count());
  }
  multicast_times.erase(std::unique(multicast_times.begin(), multicast_times.end()),
                        multicast_times.end());
  ASSERT_GE(multicast_times.size(), 5u);
  EXPECT_EQ(std::vector<double>(multicast_times.begin(), multicast_times.begin() + 5),
            (std::vector<double>{0, 1, 3, 7, 15}));
  EXPECT_FALSE(engine_->multicast_blocked());
  EXPECT_EQ(count(Kind::multicast_blocked), 0u);
}

// The first round of a burst goes out one-shot (RFC 6762 §5.1) beside its multicast copy from port
// 5353, which asks for no unicast answers: another program holding the port might get them. What
// a one-shot reply leaves out is asked for the first time both ways too. The one-shot answers list
// the site at once; they are no known answers for the multicast query at 1 s, whose answers bring
// the real TTLs, and the site outlives the one-shot TTLs of 10 s.
TEST_F(OneShotTest, FirstQueriesGoOneShotTooAndTheirAnswersGiveWayToMulticast) {
  start();
  ASSERT_EQ(one_shot_.size(), 2u);  // one per family
  ASSERT_FALSE(multicast_.empty());
  for (const auto& p : one_shot_) {
    ASSERT_EQ(p.message.questions.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(p.message.questions[i].name, multicast_.front().message.questions[i].name);
      EXPECT_FALSE(p.message.questions[i].unicast_response);
    }
    EXPECT_EQ(name_to_text(p.message.questions[0].name), kHttp);
    EXPECT_EQ(name_to_text(p.message.questions[1].name), kHttps);
    EXPECT_TRUE(p.message.answers.empty());
  }
  answer_round({record(kHttp, rr_type::ptr, name(instance("Kitchen")), 10)});
  const auto asks = [](const OneShotPacket& p, std::uint16_t type) {
    return std::any_of(p.message.questions.begin(), p.message.questions.end(),
                       [&](const Question& q) { return q.type == type; });
  };
  run_for(100ms);
  ASSERT_TRUE(asks(multicast_.back(), rr_type::srv));
  EXPECT_TRUE(asks(multicast_.back(), rr_type::txt));
  // The first asks for what is missing go to the group one-shot too, on each family; the host
  // that answered is also asked alone, until the door is known to be open.
  std::vector<OneShotPacket> group;
  std::copy_if(one_shot_.begin(), one_shot_.end(), std::back_inserter(group),
               [](const OneShotPacket& p) { return !p.to; });
  ASSERT_EQ(group.size(), 4u);
  for (std::size_t i : {2, 3}) {
    EXPECT_TRUE(asks(group[i], rr_type::srv) && asks(group[i], rr_type::txt));
  }
  for (const auto& p : one_shot_) {
    if (p.to) {
      EXPECT_EQ(*p.to, v4(192, 168, 1, 20));
    }
  }
  answer_round(
      {record(instance("Kitchen"), rr_type::srv, SrvData{0, 0, 80, name("nas.local.")}, 10),
       record(instance("Kitchen"), rr_type::txt, TxtData{{"path=/"}}, 10),
       record("nas.local.", rr_type::a, v4(192, 168, 1, 20), 10)});
  EXPECT_TRUE(listed("Kitchen"));
  // Multicast from another host keeps the door open; the multicast answers to Kitchen are lost.
  multicast_from(v4(192, 168, 1, 30), {});
  multicast_.clear();
  run_for(1s);
  ASSERT_FALSE(multicast_.empty());
  for (const auto& p : multicast_) {
    EXPECT_TRUE(p.message.answers.empty()) << "a one-shot record given as a known answer";
  }
  multicast_from(v4(192, 168, 1, 20), website("Kitchen", "nas.local.", v4(192, 168, 1, 20), 120));
  run_for(90s);  // short of the first refresh of the 120 s records, which nobody here answers
  EXPECT_TRUE(listed("Kitchen"));
  EXPECT_EQ(count(Kind::service_removed), 0u);
  EXPECT_EQ(round_times(net::Family::v4), std::vector<double>{0});  // multicast came: no rounds
  EXPECT_FALSE(engine_->multicast_blocked());
}

// A one-shot reply too big for one packet repeats the question in its first packet alone: the rest
// counts once that first packet came, and only from the responder that sent it.
TEST_F(OneShotTest, RestOfASplitReplyCountsFromItsOwnResponder) {
  start();
  const auto records = website("Kitchen", "nas.local.", v4(192, 168, 1, 20));
  const Message first = reply_to_round({records[0]});
  Message rest = reply_to_round({records.begin() + 1, records.end()});
  rest.questions.clear();
  Reply other;
  other.source = v4(192, 168, 1, 30);
  const auto dropped = engine_->stats().packets_dropped;
  deliver(rest, {}, true);  // before its first packet
  deliver(first, {}, true);
  EXPECT_TRUE(engine_->stats().packets_dropped == dropped + 1 && !listed("Kitchen"));
  deliver(rest, other, true);  // from a host that sent no first packet
  EXPECT_TRUE(engine_->stats().packets_dropped == dropped + 2 && !listed("Kitchen"));
  deliver(rest, {}, true);
  EXPECT_EQ(engine_->stats().packets_dropped, dropped + 2);
  EXPECT_TRUE(listed("Kitchen"));
}

// A link with IPv6 alone sends its first one-shot copy over IPv6 alone.
TEST_F(OneShotTest, FirstOneShotCopyGoesOverIPv6OnALinkWithoutIPv4) {
  eth0_.addresses = {{v6_link_local(0x10), 64}};
  start();
  ASSERT_EQ(one_shot_.size(), 1u);
  EXPECT_EQ(one_shot_.front().family, net::Family::v6);
}

// A one-shot reply still on its way when the service says goodbye by multicast answers an older
// question: it leaves the service removed.
TEST_F(OneShotTest, AGoodbyeOutranksALateOneShotReply) {
  start();
  multicast_from(v4(192, 168, 1, 20), website("Kitchen", "nas.local.", v4(192, 168, 1, 20), 120));
  ASSERT_TRUE(listed("Kitchen"));
  const Message late = reply_to_round(website("Kitchen", "nas.local.", v4(192, 168, 1, 20)));
  run_for(100ms);
  multicast_from(v4(192, 168, 1, 20), {record(kHttp, rr_type::ptr, name(instance("Kitchen")), 0)});
  run_for(50ms);
  deliver(late, {}, true);
  run_for(2s);
  EXPECT_FALSE(listed("Kitchen"));
  EXPECT_EQ(count(Kind::service_removed), 1u);
}

// What counts as multicast from another host in the first second, and what does not.
TEST_F(OneShotTest, MulticastFromAnotherHostInTheFirstSecondMeansNoRounds) {
  struct Case {
    const char* what;
    Reply reply;
    bool rounds;
  };
  Reply group;
  group.destination = net::mdns_group(net::Family::v4);
  Reply ours = group;
  ours.source = v4(192, 168, 1, 10);
  Reply unicast;  // a QU answer to port 5353: a firewall may let it in as a reply
  Reply unknown = group;
  unknown.destination = {};
  Reply v6 = group;
  v6.source = v6_link_local(0x20);
  v6.destination = net::mdns_group(net::Family::v6);
  const Case cases[] = {
      {"multicast from another host", group, false}, {"over IPv6", v6, false},
      {"destination not told", unknown, false},      {"from one of our own addresses", ours, true},
      {"unicast to port 5353", unicast, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    one_shot_.clear();
    now_ = start_;
    start();
    run_for(900ms);
    Message m;
    m.flags = flags::response;
    m.answers = {record(kHttp, rr_type::ptr, name(instance("Kitchen")), 4500)};
    deliver(m, c.reply, false);
    run_for(1min);
    EXPECT_EQ(round_times(net::Family::v4).size() > 1, c.rounds);  // more than the first query
  }
}

// A host answers the round at 1 s and sends nothing by multicast: the door closes at 3 s. Its
// records serve as answers to multicast would; multicast from another host opens the door.
TEST_F(OneShotTest, DoorClosesWhenAnAnsweredRoundBringsNoMulticast) {
  start();
  run_for(1s);
  ASSERT_EQ(one_shot_.size(),
            6u);  // the first query's, and the round's a type a packet, each family
  answer_round(website("Kitchen", "nas.local.", v4(192, 168, 1, 20)));
  EXPECT_TRUE(listed("Kitchen"));
  const auto& resolved = *std::find_if(events_.begin(), events_.end(), [](const auto& e) {
                            return e.kind == Kind::service_resolved;
                          })->resolved;
  EXPECT_EQ(resolved.port, 80);
  EXPECT_EQ(resolved.addresses, std::vector<net::IpAddress>{v4(192, 168, 1, 20)});
  EXPECT_EQ(resolved.txt_value("path"), "/");
  run_for(1999ms);
  EXPECT_FALSE(engine_->multicast_blocked());
  run_for(1ms);
  EXPECT_TRUE(engine_->multicast_blocked());
  EXPECT_EQ(count(Kind::multicast_blocked), 1u);

  run_for(2s);
  multicast_from(v4(192, 168, 1, 30), {});
  EXPECT_FALSE(engine_->multicast_blocked());
  EXPECT_EQ(count(Kind::multicast_restored), 1u);
  // What the rounds held lives by its TTL now, and multicast refreshes it at 80% of it.
  multicast_.clear();
  run_for(8s + 200ms);
  const bool refreshed = std::any_of(multicast_.begin(), multicast_.end(), [](const auto& p) {
    return std::any_of(p.message.questions.begin(), p.message.questions.end(),
                       [](const Question& q) { return q.type == rr_type::srv; });
  });
  EXPECT_TRUE(refreshed);
  multicast_from(v4(192, 168, 1, 20), website("Kitchen", "nas.local.", v4(192, 168, 1, 20), 120));
  const auto rounds = one_shot_.size();
  run_for(1min);
  EXPECT_EQ(one_shot_.size(), rounds);  // no more rounds while multicast comes
  EXPECT_TRUE(listed("Kitchen"));
}

// A reconfirmation asks by multicast, whose answers a closed door keeps out: behind it the hints
// ask nothing and flush nothing, and the rounds keep the live site.
TEST_F(OneShotTest, ClosedDoorIgnoresReconfirmationHints) {
  start();
  run_for(1s);
  const auto kitchen = website("Kitchen", "nas.local.", v4(192, 168, 1, 20));
  answer_every_round(1min, kitchen);
  ASSERT_TRUE(engine_->multicast_blocked());
  multicast_.clear();
  engine_->reconfirm({instance("Kitchen")}, now_);
  engine_->reconfirm_all(now_);
  answer_every_round(20s, kitchen);
  const bool asked_srv = std::any_of(multicast_.begin(), multicast_.end(), [](const auto& p) {
    return std::any_of(p.message.questions.begin(), p.message.questions.end(),
                       [](const Question& q) { return q.type == rr_type::srv; });
  });
  EXPECT_FALSE(asked_srv);
  EXPECT_TRUE(listed("Kitchen"));
  EXPECT_EQ(count(Kind::service_removed), 0u);
}

TEST_F(OneShotTest, MulticastWithinTwoSecondsOfAnAnsweredRoundKeepsTheDoorOpen) {
  start();
  run_for(1s);
  answer_round(website("Kitchen", "nas.local.", v4(192, 168, 1, 20)));
  run_for(1500ms);
  multicast_from(v4(192, 168, 1, 20), website("Kitchen", "nas.local.", v4(192, 168, 1, 20), 120));
  run_for(5min);
  EXPECT_EQ(count(Kind::multicast_blocked), 0u);
  // The first query and the one round of the empty first second.
  EXPECT_EQ(round_times(net::Family::v4), (std::vector<double>{0, 1}));
}

// Behind a closed door: a round every 15 s lists a new device within 15 s; the 10 s TTLs of the
// answers never remove a site between rounds; a host that answers neither of two rounds in a row
// has its site removed, within 45 s of its last answer.
TEST_F(OneShotTest, ClosedDoorKeepsSitesBetweenRoundsAndRemovesSilentHosts) {
  start();
  run_for(1s);
  const auto kitchen = website("Kitchen", "nas.local.", v4(192, 168, 1, 20));
  answer_every_round(1min, kitchen);
  ASSERT_TRUE(engine_->multicast_blocked());
  EXPECT_EQ(round_times(net::Family::v4).back(), 60.0);
  // A device that comes while the door is closed: listed by the next round.
  auto both = kitchen;
  for (auto& r : website("Garage", "cam.local.", v4(192, 168, 1, 21))) both.push_back(r);
  answer_every_round(15s, both);
  EXPECT_TRUE(listed("Garage"));
  answer_every_round(2min, both);
  EXPECT_TRUE(listed("Kitchen"));
  EXPECT_TRUE(listed("Garage"));
  EXPECT_EQ(count(Kind::service_removed), 0u);
  // The garage camera is gone (its goodbye never got through) right after the round it answered
  // last: it misses the next two, 15 and 30 s later, and goes once the second one's answers are
  // in, 33 s after its last answer.
  answer_every_round(16s, kitchen);
  EXPECT_TRUE(listed("Garage")) << "one missed round is not enough";
  answer_every_round(15500ms, kitchen);
  EXPECT_TRUE(listed("Garage")) << "the second round's answers may still come";
  answer_every_round(2s, kitchen);
  EXPECT_FALSE(listed("Garage"));
  EXPECT_TRUE(listed("Kitchen"));
  const auto removed = std::find_if(events_.begin(), events_.end(),
                                    [](const auto& e) { return e.kind == Kind::service_removed; });
  ASSERT_NE(removed, events_.end());
  EXPECT_EQ(removed->full_name, instance("Garage"));
  // Rounds never exceed 8 packets a minute on one family of one interface.
  for (const auto family : {net::Family::v4, net::Family::v6}) {
    const auto times = round_times(family);
    for (std::size_t i = 0; i < times.size(); ++i) {
      const auto in_minute =
          std::count_if(times.begin() + static_cast<std::ptrdiff_t>(i), times.end(),
                        [&](double t) { return t < times[i] + 60; });
      EXPECT_LE(in_minute, 8) << times[i];
    }
  }
}

// A firewall may let in unicast replies to port 5353 (answers to another querier's QU question
// there): records learnt that way are held by the rounds once the door is closed, since multicast
// cannot refresh them.
TEST_F(OneShotTest, ClosedDoorHoldsWhatCameByUnicastToPort5353) {
  start();
  Message answer;
  answer.flags = flags::response | flags::authoritative;
  answer.answers = website("Kitchen", "nas.local.", v4(192, 168, 1, 20), 120);
  deliver(answer, {}, false);  // unicast to our address, port 5353
  run_for(1s);
  answer_every_round(4min, website("Kitchen", "nas.local.", v4(192, 168, 1, 20)));
  EXPECT_TRUE(engine_->multicast_blocked());
  EXPECT_EQ(count(Kind::service_removed), 0u);
  EXPECT_EQ(count(Kind::service_found), 1u);
  EXPECT_TRUE(listed("Kitchen"));
}

// A unicast reply on the one-shot port counts only as the answer to a round of ours: anything else
// is dropped, counted, and adds nothing.
TEST_F(OneShotTest, RepliesThatAnswerNoRoundAreDropped) {
  struct Case {
    const char* what;
    std::function<void(Message&, Reply&, Clock::duration&)> change;
  };
  const Case cases[] = {
      {"wrong ID", [](Message& m, Reply&, auto&) { m.id = static_cast<std::uint16_t>(m.id + 1); }},
      {"question not asked",
       [](Message& m, Reply&, auto&) {
         m.questions = {{name("_ipp._tcp.local."), rr_type::ptr}};
       }},
      {"no question", [](Message& m, Reply&, auto&) { m.questions.clear(); }},
      {"source port not 5353", [](Message&, Reply& r, auto&) { r.port = 5354; }},
      {"off-link source",
       [](Message&, Reply& r, auto&) {
         r.source = v4(8, 8, 8, 8);
         r.hop_limit = 64;
       }},
      {"after 3 s", [](Message&, Reply&, Clock::duration& delay) { delay = 3001ms; }},
      {"a query", [](Message& m, Reply&, auto&) { m.flags = 0; }},
      {"an error", [](Message& m, Reply&, auto&) { m.flags |= 3; }},
      {"ID of the IPv6 round over IPv4",
       [this](Message& m, Reply&, auto&) { m.id = one_shot_[5].message.id; }},
      {"unknown interface", [](Message&, Reply& r, auto&) { r.interface_index = 9; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    events_.clear();
    one_shot_.clear();
    start();
    run_for(1s);
    ASSERT_EQ(one_shot_.size(), 6u);
    ASSERT_EQ(one_shot_[5].family, net::Family::v6);
    Message m = reply_to_round(website("Kitchen", "nas.local.", v4(192, 168, 1, 20)));
    Reply r;
    Clock::duration delay = 2999ms;
    c.change(m, r, delay);
    run_for(delay);
    const auto dropped = engine_->stats().packets_dropped;
    const auto accepted = engine_->stats().packets_accepted;
    deliver(m, r, true);
    EXPECT_EQ(engine_->stats().packets_dropped, dropped + 1);
    EXPECT_EQ(engine_->stats().packets_accepted, accepted);
    EXPECT_EQ(count(Kind::service_found), 0u);
    run_for(5s);
    EXPECT_FALSE(engine_->multicast_blocked());
  }
  // The same reply untouched, 2.999 s after its round, is taken.
  events_.clear();
  one_shot_.clear();
  start();
  run_for(1s);
  const Message m = reply_to_round(website("Kitchen", "nas.local.", v4(192, 168, 1, 20)));
  run_for(2999ms);
  deliver(m, {}, true);
  EXPECT_TRUE(listed("Kitchen"));
}

// When multicast does get through but the first second was empty (the answers came by unicast to
// port 5353): one round, whose short-lived answers leave the multicast records as they were.
TEST_F(OneShotTest, OneShotAnswersNeverShortenMulticastRecords) {
  start();
  Reply qu_answer;  // unicast to port 5353
  Message answer;
  answer.flags = flags::response | flags::authoritative;
  answer.answers = website("Kitchen", "nas.local.", v4(192, 168, 1, 20), 120);
  deliver(answer, qu_answer, false);
  run_for(1s);
  ASSERT_EQ(round_times(net::Family::v4), (std::vector<double>{0, 1}));
  const Message late = reply_to_round(website("Kitchen", "nas.local.", v4(192, 168, 1, 20)));
  run_for(50ms);
  multicast_from(v4(192, 168, 1, 20), website("Kitchen", "nas.local.", v4(192, 168, 1, 20), 120));
  run_for(30ms);
  deliver(late, {}, true);
  multicast_.clear();
  run_for(90s);
  for (const auto& p : multicast_) {
    for (const auto& q : p.message.questions) EXPECT_NE(q.type, rr_type::srv) << "refreshed early";
  }
  EXPECT_EQ(round_times(net::Family::v4), (std::vector<double>{0, 1}));
  EXPECT_TRUE(listed("Kitchen"));
  EXPECT_EQ(count(Kind::multicast_blocked), 0u);
}

// A round is one packet per family: the browsed types first, then as much of what the services
// lack as fits. New bursts of queries (the link's address changing every 5 s, say) start the
// back-off afresh, and still no more than 8 go out in any minute.
// Rounds, their follow-ups and the copies of bursts' first queries keep within their budgets: 8
// rounds a minute and family, a follow-up a host a round, 8 bursts a minute apart from them. A
// follow-up asks the host that answered for what its replies left out, in a packet whose reply
// fits, and a reply counts only for what was asked.
TEST_F(OneShotTest, RoundsKeepWithinTheirBudget) {
  start();
  std::vector<ResourceRecord> pointers;
  for (int i = 0; i < 60; ++i) {
    pointers.push_back(record(kHttp, rr_type::ptr, name(instance(numbered("Service ", i))), 10));
  }
  answer_every_round(3500ms, pointers);
  ASSERT_EQ(round_times(net::Family::v4), (std::vector<double>{0, 1, 3}));
  const auto follow_up = std::find_if(one_shot_.begin(), one_shot_.end(), [&](const auto& p) {
    return p.family == net::Family::v4 && p.to && p.at > start_ + 3s;
  });
  ASSERT_NE(follow_up, one_shot_.end());
  EXPECT_EQ(*follow_up->to, v4(192, 168, 1, 20));
  EXPECT_LT(follow_up->at, start_ + 4s);
  const auto& asked_message = follow_up->message;
  ASSERT_GE(asked_message.questions.size(), 2u);
  EXPECT_LT(asked_message.questions.size(), 2u * 60);  // sized for a reply of 512 bytes
  EXPECT_EQ(asked_message.questions[0].type, rr_type::srv);
  EXPECT_EQ(asked_message.questions[1].type, rr_type::txt);
  const auto follow_ups_of_round = std::count_if(one_shot_.begin(), one_shot_.end(), [&](auto& p) {
    return p.family == net::Family::v4 && p.to && p.at > start_ + 3s && p.at < start_ + 4s;
  });
  EXPECT_EQ(follow_ups_of_round, 1);
  // A question that was not asked: a reply repeating only it answers nothing.
  std::set<std::string> asked;
  for (const auto& q : asked_message.questions) asked.insert(name_to_text(q.name));
  std::string left_out;
  for (int i = 0; i < 60 && left_out.empty(); ++i) {
    const auto candidate = instance(numbered("Service ", i));
    if (!asked.count(candidate)) left_out = candidate;
  }
  ASSERT_FALSE(left_out.empty());
  Message reply;
  reply.flags = flags::response;
  reply.id = asked_message.id;
  reply.questions = {{name(left_out), rr_type::srv}};
  const auto dropped = engine_->stats().packets_dropped;
  deliver(reply, {}, true);
  EXPECT_EQ(engine_->stats().packets_dropped, dropped + 1);
  reply.questions = {asked_message.questions[0]};
  deliver(reply, {}, true);
  EXPECT_EQ(engine_->stats().packets_dropped, dropped + 1);

  // Each change's first query goes one-shot too, on a budget of its own (checked apart below).
  std::set<double> changes = {0};       // the start's
  answer_every_round(500ms, pointers);  // past the round at 3 s
  for (int change = 0; change < 60; ++change) {
    auto moved = eth0_;
    moved.addresses[0].address.bytes[3] = static_cast<std::uint8_t>(100 + change % 2);
    changes.insert(std::chrono::duration<double>(now_ - start_).count());
    engine_->set_interfaces({moved}, now_);
    answer_every_round(5s, pointers);
  }
  for (const auto family : {net::Family::v4, net::Family::v6}) {
    auto times = round_times(family);
    std::vector<double> firsts;
    std::copy_if(times.begin(), times.end(), std::back_inserter(firsts),
                 [&](double t) { return changes.count(t) != 0; });
    std::erase_if(times, [&](double t) { return changes.count(t) != 0; });
    for (std::size_t i = 0; i < firsts.size(); ++i) {
      const auto in_minute =
          std::count_if(firsts.begin() + static_cast<std::ptrdiff_t>(i), firsts.end(),
                        [&](double t) { return t < firsts[i] + 60; });
      EXPECT_LE(in_minute, 8) << firsts[i];
    }
    ASSERT_GE(times.size(), 40u);  // the budget is what holds them back
    for (std::size_t i = 0; i < times.size(); ++i) {
      const auto in_minute =
          std::count_if(times.begin() + static_cast<std::ptrdiff_t>(i), times.end(),
                        [&](double t) { return t < times[i] + 60; });
      EXPECT_LE(in_minute, 8) << times[i];
    }
  }
}

}  // namespace
}  // namespace nl::mdns
