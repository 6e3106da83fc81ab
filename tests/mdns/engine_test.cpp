// The querier engine packet by packet on a simulated clock.
#include "mdns/engine.h"
#include "engine_harness.h"
#include "test_helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace nl::mdns {
namespace {

using test_support::Arrival;
using test_support::name;
using test_support::numbered;
using test_support::record;
using test_support::v4;
using test_support::v6_link_local;

using namespace std::chrono_literals;
using Kind = EngineEvent::Kind;

// Drives the querier engine with hand-built DNS messages and a clock that moves only when a test
// moves it, then checks the events it reports and the packets it wants to send. A typical test
// calls start(), then browse(), feeds records in through respond() or deliver(), and steps time
// with run_for(). Outgoing packets end up parsed in sent_, where asked() looks up when a question
// went out; reports are read through events_of() and last_resolved(). Because time is simulated,
// many checks sit exactly on a deadline: nothing one millisecond before it, one event on it.
// Options have to be changed before start().
constexpr const char* kType = "_http._tcp.local.";

// Leaves out the final cache-flush argument that the other builders set to true. PTR records of
// one service type share an owner name, so a flush from one instance would push out its
// neighbours.
ResourceRecord ptr(std::string_view instance, std::uint32_t ttl = 4500) {
  return record(kType, rr_type::ptr, name(std::string(instance) + "." + kType), ttl);
}
// SRV and address records default to 120 s while PTR and TXT default to 4500 s, so in a test that
// gives no TTLs it is the SRV and the addresses that run out first.
ResourceRecord srv(std::string_view instance, std::uint16_t port, std::string_view host,
                   std::uint32_t ttl = 120) {
  return record(std::string(instance) + "." + kType, rr_type::srv, SrvData{0, 0, port, name(host)},
                ttl, true);
}
ResourceRecord txt(std::string_view instance, std::vector<std::string> strings,
                   std::uint32_t ttl = 4500) {
  return record(std::string(instance) + "." + kType, rr_type::txt, TxtData{std::move(strings)}, ttl,
                true);
}
// Takes the record type from the address, so the same call yields an A or an AAAA record and the
// two cannot disagree.
ResourceRecord a(std::string_view host, net::IpAddress address, std::uint32_t ttl = 120) {
  return record(host, address.is_v4() ? rr_type::a : rr_type::aaaa, address, ttl, true);
}

// One query as the tests count it: a packet sent with identical bytes on both families becomes a
// single entry, with also_v6 set.
struct Sent {
  TimePoint at;
  std::uint32_t interface_index;
  Message message;
  net::Family family = net::Family::v4;
  bool also_v6 = false;  // the same bytes went to the IPv6 group too
};

class EngineTest : public ::testing::Test, public test_support::EngineHarness {
 protected:
  int browse() { return EngineHarness::browse({kType}); }
  // Wraps the records in an authoritative response and delivers it at the current simulated time.
  // Records given as answers and as additionals go into separate sections, and the default Arrival
  // is one the engine accepts.
  void respond(std::vector<ResourceRecord> answers, std::vector<ResourceRecord> additionals = {},
               Arrival arrival = {}) {
    Message m;
    m.flags = flags::response | flags::authoritative;
    m.answers = std::move(answers);
    m.additionals = std::move(additionals);
    deliver(m, arrival);
  }
  // Each query once: a packet sent on both families is listed as the IPv4 one.
  void take_packets() override {
    // Taking the packets empties the engine's queue, so whatever is not copied into sent_ here is
    // lost to the test.
    const auto packets = engine_->take_packets();
    // Two packets count as one query only if interface and bytes both match; the same query on
    // another link stays a separate entry.
    auto sent_on = [&](const OutboundPacket& p, net::Family family) {
      return std::any_of(packets.begin(), packets.end(), [&](const auto& other) {
        return other.family == family && other.interface_index == p.interface_index &&
               other.data == p.data;
      });
    };
    for (const auto& p : packets) {
      // Drops the IPv6 copy only when an IPv4 twin exists. A packet that went out over IPv6 alone
      // is kept with family v6, which the refresh test depends on.
      if (p.family == net::Family::v6 && sent_on(p, net::Family::v4)) continue;
      auto parsed = parse_message(p.data);
      ASSERT_TRUE(parsed.ok());
      // Runs for each packet listed in any test of this fixture, so lowering max_packet_size in a
      // test also tightens this check.
      EXPECT_LE(p.data.size(), options_.max_packet_size);
      // Port 5353 may be shared, and a unicast reply to it reaches one socket alone.
      for (const auto& q : parsed.value().questions) EXPECT_FALSE(q.unicast_response) << "QU";
      sent_.push_back({now_, p.interface_index, std::move(parsed.value()), p.family,
                       p.family == net::Family::v4 && sent_on(p, net::Family::v6)});
    }
  }
  // Times at which a question for (owner, type) was sent.
  std::vector<TimePoint> asked(std::string_view owner, std::uint16_t type) const {
    // Adds one entry per matching question, in sending order. A query sent on two links therefore
    // counts twice, while a continuation packet without questions adds nothing.
    std::vector<TimePoint> out;
    for (const auto& s : sent_) {
      for (const auto& q : s.message.questions) {
        if (q.type == type && same_name(q.name, name(owner))) out.push_back(s.at);
      }
    }
    return out;
  }
  // Needs at least one resolved event, since back() on an empty list is undefined. Call it again
  // after further events rather than keeping the reference.
  const ResolvedService& last_resolved() const {
    auto resolved = events_of(Kind::service_resolved);
    return *resolved.back()->resolved;
  }
  // A complete announcement: PTR, SRV, TXT and an address in one packet, so the service resolves
  // without a further question.
  void announce_kitchen() {
    respond({ptr("Kitchen")}, {srv("Kitchen", 8080, "nas.local."), txt("Kitchen", {"path=/a"}),
                               a("nas.local.", v4(192, 168, 1, 20))});
  }

  // Grows for the whole test. Tests that care only about later traffic clear it first; start_
  // stays as it was, so times are still counted from the start.
  std::vector<Sent> sent_;
};

TEST_F(EngineTest, BrowseQueriesAtOnceThenDoublingUpToAnHour) {
  start();
  browse();
  // Queries fall at 0, 1, 3, 7 s and so on up to 4095 s, then hourly at 7695, 11295 and 14895 s:
  // 16 within 18000 s, enough to see both the doubling and the cap.
  run_for(5h);
  const auto times = asked(kType, rr_type::ptr);
  ASSERT_GE(times.size(), 15u);
  EXPECT_EQ(times[0], start_);
  for (std::size_t i = 1; i < times.size(); ++i) {
    const auto gap = times[i] - times[i - 1];
    // The gap before query i is 2^(i-1) seconds: 1 s for i = 1, 2048 s for i = 12. At i = 13 it
    // would be 4096 s, so the hour takes over. The comparison is exact, so these queries carry no
    // jitter.
    const Clock::duration want = std::min<Clock::duration>(1s * (1 << (i - 1)), 1h);
    EXPECT_EQ(gap, want) << i;
  }
  // Both families of the interface get each query.
  for (const auto& s : sent_) {
    EXPECT_EQ(s.family, net::Family::v4);
    EXPECT_TRUE(s.also_v6) << (s.at - start_) / 1s;
  }
  EXPECT_EQ(sent_.front().message.questions.size(), 1u);
}

TEST_F(EngineTest, ResolvesFromAnswerAndAdditionalSections) {
  start();
  const int id = browse();
  announce_kitchen();
  ASSERT_EQ(events_of(Kind::service_found).size(), 1u);
  // No time passes between delivery and this check: with the harness's settings a complete service
  // is reported while its packet is being handled.
  ASSERT_EQ(events_of(Kind::service_resolved).size(), 1u);
  const auto& r = last_resolved();
  EXPECT_EQ(events_of(Kind::service_resolved)[0]->browse, id);
  EXPECT_EQ(r.service_type, kType);
  EXPECT_EQ(r.full_name, "Kitchen._http._tcp.local.");
  EXPECT_EQ(r.host_name, "nas.local.");
  EXPECT_EQ(r.port, 8080);
  EXPECT_EQ(r.addresses, std::vector<net::IpAddress>{v4(192, 168, 1, 20)});
  // Asked for in capitals although the record says "path": TXT keys are matched without regard to
  // case.
  EXPECT_EQ(r.txt_value("PATH"), "/a");
  // Gives the engine time to send follow-up questions; without it the check below would pass
  // simply because nothing had been sent yet.
  run_for(2s);
  EXPECT_TRUE(asked("Kitchen._http._tcp.local.", rr_type::srv).empty());  // nothing was missing
}

TEST_F(EngineTest, AsksForWhatIsMissing) {
  start();
  browse();
  respond({ptr("Kitchen")});
  // A PTR names an instance but gives no host or port, so the service is found and not yet
  // resolved.
  EXPECT_TRUE(events_of(Kind::service_resolved).empty());
  run_for(100ms);
  EXPECT_EQ(asked("Kitchen._http._tcp.local.", rr_type::srv).size(), 1u);
  EXPECT_EQ(asked("Kitchen._http._tcp.local.", rr_type::txt).size(), 1u);
  // The SRV now names a host of which no address is known, which moves the questions on from the
  // instance to the host, for both families.
  respond({srv("Kitchen", 80, "nas.local."), txt("Kitchen", {"path=/"})});
  run_for(100ms);
  EXPECT_EQ(asked("nas.local.", rr_type::a).size(), 1u);
  EXPECT_EQ(asked("nas.local.", rr_type::aaaa).size(), 1u);
  respond({a("nas.local.", v6_link_local(0x20))});
  ASSERT_EQ(events_of(Kind::service_resolved).size(), 1u);
  EXPECT_EQ(last_resolved().addresses[0].scope_id, 2u);  // zone of the link it came from
  // 30 s is well short of 96 s, when the AAAA with its 120 s TTL would first be refreshed, so a
  // second AAAA question here could only be a needless repeat.
  run_for(30s);
  EXPECT_EQ(asked("nas.local.", rr_type::aaaa).size(), 1u);  // answered: asked no more
  // The IPv4 family never came (A and AAAA often travel apart): asked a few times, then given up.
  const auto asked_for_a = asked("nas.local.", rr_type::a).size();
  EXPECT_GT(asked_for_a, 1u);
  run_for(120s);
  EXPECT_EQ(asked("nas.local.", rr_type::a).size(), asked_for_a);
}

TEST_F(EngineTest, AsksForTheMissingAddressFamilyUntilItComes) {
  start();
  browse();
  respond({ptr("Kitchen")}, {srv("Kitchen", 80, "nas.local."), txt("Kitchen", {}),
                             a("nas.local.", v6_link_local(0x20))});
  run_for(100ms);
  // One address family is enough to resolve. The missing one is asked for in the background, and
  // its arrival brings a second report holding both addresses.
  ASSERT_EQ(events_of(Kind::service_resolved).size(), 1u);
  EXPECT_EQ(asked("nas.local.", rr_type::a).size(), 1u);
  EXPECT_TRUE(asked("nas.local.", rr_type::aaaa).empty());
  respond({a("nas.local.", v4(192, 168, 1, 20))});
  run_for(100ms);
  ASSERT_EQ(events_of(Kind::service_resolved).size(), 2u);
  EXPECT_EQ(last_resolved().addresses.size(), 2u);
  run_for(10s);
  EXPECT_EQ(asked("nas.local.", rr_type::a).size(), 1u);
}

// Services of one host arrive packet by packet, each without the IPv6 address: the host's AAAA is
// asked once, not once per service, and no sooner than a second later again (RFC 6762 §5.2).
TEST_F(EngineTest, ServicesOfOneHostAskForItsAddressOnceASecond) {
  start();
  browse();
  // Ten packets 3 ms apart make a burst of about 30 ms, far inside the one second that has to
  // separate two questions for the same address.
  for (int s = 0; s < 10; ++s) {
    const auto instance = numbered("Camera ", s);
    respond({ptr(instance)}, {srv(instance, 80, "nas.local."), txt(instance, {}),
                              a("nas.local.", v4(192, 168, 1, 20))});
    run_for(3ms);
  }
  run_for(5s);
  const auto times = asked("nas.local.", rr_type::aaaa);
  // At least two questions are needed, or the loop below would have no gap to check.
  ASSERT_GE(times.size(), 2u);
  for (std::size_t i = 1; i < times.size(); ++i) EXPECT_GE(times[i] - times[i - 1], 1s);
}

TEST_F(EngineTest, OneReportForABurstOfAnswers) {
  // Holds a report back for 30 ms so that packets arriving close together end up in one event.
  options_.settle = 30ms;
  start();
  browse();
  // A responder answering over IPv6 and IPv4 sends each family's addresses in its own packet.
  respond({ptr("Kitchen")}, {srv("Kitchen", 80, "nas.local."), txt("Kitchen", {}),
                             a("nas.local.", v6_link_local(0x20))});
  run_for(5ms);
  respond({ptr("Kitchen")}, {srv("Kitchen", 80, "nas.local."), txt("Kitchen", {}),
                             a("nas.local.", v4(192, 168, 1, 20))});
  // The clock is now 29 ms past the first packet and 24 ms past the second. The next millisecond
  // must bring the report, which shows that the wait runs from the first packet: restarted by the
  // second, it would end at 35 ms.
  run_for(24ms);
  EXPECT_TRUE(events_of(Kind::service_resolved).empty());
  run_for(1ms);
  ASSERT_EQ(events_of(Kind::service_resolved).size(), 1u);
  EXPECT_EQ(last_resolved().addresses.size(), 2u);
}

TEST_F(EngineTest, WaitsBrieflyForTxtThenResolvesAgainWhenItComes) {
  start();
  browse();
  respond({ptr("Kitchen")}, {srv("Kitchen", 80, "nas.local."), a("nas.local.", v4(10, 0, 0, 5))});
  EXPECT_TRUE(events_of(Kind::service_resolved).empty());
  // A service lacking only its TXT is held back for 500 ms: silent at 499 ms, reported at 500 ms
  // with an empty TXT. A TXT that comes later causes a second report at once.
  run_for(499ms);
  EXPECT_TRUE(events_of(Kind::service_resolved).empty());
  run_for(1ms);
  ASSERT_EQ(events_of(Kind::service_resolved).size(), 1u);
  EXPECT_TRUE(last_resolved().txt.empty());
  respond({txt("Kitchen", {"path=/x"})});
  ASSERT_EQ(events_of(Kind::service_resolved).size(), 2u);
  EXPECT_EQ(last_resolved().txt_value("path"), "/x");
}

TEST_F(EngineTest, ChangesOfPortTxtAndAddressResolveAgain) {
  start();
  browse();
  announce_kitchen();
  // Lets the first records grow older than one second. Younger ones would survive the cache-flush
  // bit, and the old address would remain beside the new one.
  run_for(5s);
  respond({srv("Kitchen", 9090, "nas.local.")});
  ASSERT_EQ(events_of(Kind::service_resolved).size(), 2u);
  EXPECT_EQ(last_resolved().port, 9090);
  respond({txt("Kitchen", {"path=/b"})});
  ASSERT_EQ(events_of(Kind::service_resolved).size(), 3u);
  EXPECT_EQ(last_resolved().txt_value("path"), "/b");
  // A new address with cache-flush replaces the old one at once (RFC 6762 §10.2).
  respond({a("nas.local.", v4(192, 168, 1, 99))});
  // Exactly one more report: the swap of addresses shows up as a single change, not as an addition
  // followed by a removal.
  ASSERT_EQ(events_of(Kind::service_resolved).size(), 4u);
  EXPECT_EQ(last_resolved().addresses, std::vector<net::IpAddress>{v4(192, 168, 1, 99)});
  // The same data again changes nothing, whether it comes alone or with the PTR.
  run_for(2s);
  respond({srv("Kitchen", 9090, "nas.local."), txt("Kitchen", {"path=/b"}),
           a("nas.local.", v4(192, 168, 1, 99))});
  respond({ptr("Kitchen")}, {srv("Kitchen", 9090, "nas.local."), txt("Kitchen", {"path=/b"}),
                             a("nas.local.", v4(192, 168, 1, 99))});
  run_for(2s);
  // The totals are those reached before the repeats, so neither delivery counted as a change or as
  // a new service.
  EXPECT_EQ(events_of(Kind::service_resolved).size(), 4u);
  EXPECT_EQ(events_of(Kind::service_found).size(), 1u);
  EXPECT_TRUE(events_of(Kind::service_removed).empty());
}

TEST_F(EngineTest, CacheFlushKeepsRecordsFromTheLastSecond) {
  start();
  browse();
  announce_kitchen();
  // Makes the announced address three seconds old, so the next flush removes it.
  run_for(3s);
  // Two addresses announced 0.5 s apart belong to one set: both stay.
  respond({a("nas.local.", v4(192, 168, 1, 21))});
  run_for(500ms);
  respond({a("nas.local.", v4(192, 168, 1, 22))});
  // Waits past the one-second mark to show that the first of the pair was really kept and not
  // merely due to go a little later.
  run_for(3s);
  EXPECT_EQ(last_resolved().addresses,
            (std::vector<net::IpAddress>{v4(192, 168, 1, 21), v4(192, 168, 1, 22)}));
  // Without the flush bit a new address adds to the set.
  auto extra = a("nas.local.", v4(192, 168, 1, 23));
  extra.cache_flush = false;
  respond({extra});
  EXPECT_EQ(last_resolved().addresses.size(), 3u);
}

TEST_F(EngineTest, GoodbyeRemovesOneSecondLater) {
  start();
  browse();
  announce_kitchen();
  // TTL 0 announces that the record is going. It is kept for one more second, which leaves time
  // for another packet to renew it.
  respond({ptr("Kitchen", 0)});
  run_for(999ms);
  EXPECT_TRUE(events_of(Kind::service_removed).empty());
  run_for(1ms);
  ASSERT_EQ(events_of(Kind::service_removed).size(), 1u);
  EXPECT_EQ(events_of(Kind::service_removed)[0]->full_name, "Kitchen._http._tcp.local.");
}

TEST_F(EngineTest, RefreshesAtEightyToNinetyFivePercentAndExpiresWithoutAnswer) {
  start();
  browse();
  // With a TTL of 100 s, percentages of the lifetime read directly as seconds.
  respond({ptr("Kitchen", 100)}, {srv("Kitchen", 80, "nas.local.", 100), txt("Kitchen", {}, 100),
                                  a("nas.local.", v4(10, 0, 0, 1), 100)});
  run_for(99s);
  const auto refresh = asked("Kitchen._http._tcp.local.", rr_type::srv);
  ASSERT_EQ(refresh.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    // Attempt i falls between 80 + 5i and 82 + 5i seconds: 80 to 82, 85 to 87, 90 to 92, 95 to 97.
    // The two seconds are a spread of 2% of the TTL.
    const auto at = refresh[static_cast<std::size_t>(i)] - start_;
    EXPECT_GE(at, 1s * (80 + 5 * i)) << i;
    EXPECT_LE(at, 1ms * (82000 + 5000 * i)) << i;
  }
  EXPECT_TRUE(events_of(Kind::service_removed).empty());
  run_for(1s);
  EXPECT_EQ(events_of(Kind::service_removed).size(), 1u);
}

// Without a goodbye a device is gone once the records it was resolved from expire unanswered,
// long before its PTR would.
TEST_F(EngineTest, SilentDeviceGoesWhenItsSrvOrAddressesExpire) {
  struct Case {
    std::uint32_t srv_ttl;
    std::uint32_t address_ttl;
  };
  // The two cases swap which record is short-lived, so losing either the SRV or the last address
  // must be enough to remove the service.
  for (const auto c : {Case{120, 4500}, Case{4500, 120}}) {
    SCOPED_TRACE(c.srv_ttl);
    // Both cases run on one fixture. Without clearing, the two found events of the first case
    // would raise the final count of the second to four.
    events_.clear();
    sent_.clear();
    start();
    browse();
    auto announce = [&] {
      respond({ptr("Kitchen")}, {srv("Kitchen", 80, "nas.local.", c.srv_ttl), txt("Kitchen", {}),
                                 a("nas.local.", v4(192, 168, 1, 20), c.address_ttl)});
    };
    announce();
    // One second before the shorter TTL ends. The PTR and TXT still have more than an hour left,
    // so they cannot be what ends the service.
    run_for(119s);
    EXPECT_TRUE(events_of(Kind::service_removed).empty());
    run_for(1s);
    ASSERT_EQ(events_of(Kind::service_removed).size(), 1u);
    // Its PTR went with it: the next browse query does not claim to know it.
    sent_.clear();
    // Long enough to take in the browse queries at 127 s and 255 s. A PTR still in the cache would
    // be listed in both as a known answer.
    run_for(200s);
    const auto browses = asked(kType, rr_type::ptr);
    ASSERT_FALSE(browses.empty());
    for (const auto& s : sent_) EXPECT_TRUE(s.message.answers.empty());
    // Back on the network, it is listed again.
    announce();
    EXPECT_EQ(events_of(Kind::service_found).size(), 2u);
    EXPECT_EQ(events_of(Kind::service_resolved).size(), 2u);
  }
}

// Records due for a refresh at about the same time are asked for in one packet, on the family
// each came in on (IPv4 when a burst brought both); asks after no answer go on both families.
TEST_F(EngineTest, RefreshesShareAPacketOnTheFamilyTheRecordsCameIn) {
  start();
  browse();
  // An arrival from an IPv6 neighbour addressed to the IPv6 group. Family is what decides where
  // the first refresh is sent.
  Arrival over_v6;
  over_v6.source = v6_link_local(0x30);
  over_v6.destination = net::mdns_group(net::Family::v6);
  const std::vector<ResourceRecord> kitchen = {srv("Kitchen", 80, "nas.local."), txt("Kitchen", {}),
                                               a("nas.local.", v4(192, 168, 1, 20))};
  respond({ptr("Kitchen")}, kitchen);
  respond({ptr("Kitchen")}, kitchen, over_v6);
  run_for(2s);
  respond({ptr("Garage")}, {srv("Garage", 80, "nas.local."), txt("Garage", {})});
  respond({ptr("Attic")},
          {srv("Attic", 80, "pi.local."), txt("Attic", {}), a("pi.local.", v6_link_local(0x30))},
          over_v6);
  sent_.clear();
  // Brings the clock to 107 s. First asks come from 96 s for Kitchen and 98 s for records received
  // at 2 s, second asks by 106.4 s at the latest; the third, at 90% or 108 s, stays outside the
  // window.
  run_for(105s);
  using Questions = std::set<std::pair<std::string, std::uint16_t>>;
  // Keyed by time first, so walking the map gives the asks in the order they were sent.
  std::map<TimePoint, std::map<net::Family, Questions>> refreshes;  // by time and family
  for (const auto& s : sent_) {
    // Past the questions for the other address family, which go in the first seconds.
    if (s.at - start_ < 90s || s.message.questions[0].type == rr_type::ptr) continue;
    for (const auto& q : s.message.questions) {
      refreshes[s.at][s.family].emplace(name_to_text(q.name), q.type);
    }
  }
  // Holds no TXT: with a TTL of 4500 s those are not due before 3600 s. Kitchen came over both
  // families and so belongs to the IPv4 group.
  const Questions v4_records = {{"Kitchen._http._tcp.local.", rr_type::srv},
                                {"Garage._http._tcp.local.", rr_type::srv},
                                {"nas.local.", rr_type::a}};
  const Questions v6_records = {{"Attic._http._tcp.local.", rr_type::srv},
                                {"pi.local.", rr_type::aaaa}};
  Questions all = v4_records;
  all.insert(v6_records.begin(), v6_records.end());
  // 80% (+2%) of 120 s: one packet per family; 85%, unanswered: on both.
  std::vector<std::map<net::Family, Questions>> asks;
  for (auto& [at, by_family] : refreshes) asks.push_back(by_family);
  ASSERT_GE(asks.size(), 3u);  // IPv4 and IPv6 groups fall due apart
  EXPECT_EQ(asks[0].begin()->second, v4_records);
  EXPECT_EQ(asks[0].begin()->first, net::Family::v4);
  // at() throws if nothing went out over IPv6 alone, which fails the test instead of comparing
  // with an empty set.
  EXPECT_EQ(asks[1].at(net::Family::v6), v6_records);
  // The retries of both groups, each sent on both families (listed once, as IPv4).
  Questions retried;
  // The groups may retry at different moments, so their questions are gathered over the remaining
  // asks and compared as one set.
  for (std::size_t i = 2; i < asks.size(); ++i) {
    ASSERT_EQ(asks[i].begin()->first, net::Family::v4);
    retried.insert(asks[i].begin()->second.begin(), asks[i].begin()->second.end());
  }
  EXPECT_EQ(retried, all);
}

TEST_F(EngineTest, AnsweredRefreshKeepsTheService) {
  start();
  browse();
  respond({ptr("Kitchen", 100)}, {srv("Kitchen", 80, "nas.local.", 100), txt("Kitchen", {}, 100),
                                  a("nas.local.", v4(10, 0, 0, 1), 100)});
  // The fresh answer at 81 s moves expiry from 100 s to 181 s. The check at 141 s lies past the
  // old expiry and before the next refresh, due from 161 s.
  run_for(81s);
  respond({ptr("Kitchen", 100)}, {srv("Kitchen", 80, "nas.local.", 100), txt("Kitchen", {}, 100),
                                  a("nas.local.", v4(10, 0, 0, 1), 100)});
  run_for(60s);
  EXPECT_TRUE(events_of(Kind::service_removed).empty());
  // Renewing a TTL with unchanged data is not a change, so no second report follows.
  EXPECT_EQ(events_of(Kind::service_resolved).size(), 1u);
}

TEST_F(EngineTest, KnownAnswersWithMoreThanHalfTheirTtl) {
  start();
  browse();
  respond({ptr("Kitchen")});  // PTR TTL 4500 s; never resolved, so nothing else can remove it
  // Covers the browse queries from 1 s to 2047 s, eleven after the first, and stops short of 2250
  // s, half the TTL.
  run_for(2100s);
  // Every browse query so far listed the PTR with the TTL it had left.
  std::size_t with_answer = 0;
  for (const auto& s : sent_) {
    // The query at the start went out before the PTR was known and so lists nothing; questions for
    // the missing SRV and TXT are skipped by the next test.
    if (s.at == start_ || s.message.questions.empty()) continue;
    if (s.message.questions[0].type != rr_type::ptr) continue;
    ASSERT_EQ(s.message.answers.size(), 1u);
    // The TTL sent is what remains, not what was received: at 1023 s it is 4500 - 1023 = 3477.
    EXPECT_EQ(s.message.answers[0].ttl, 4500 - (s.at - start_) / 1s);
    ++with_answer;
  }
  EXPECT_GE(with_answer, 10u);
  // Past half its TTL it is no longer listed; the 80% refresh asks without it.
  sent_.clear();
  // Ends at 3700 s. The doubling schedule has no query between 2047 s and 4095 s, so what is seen
  // here is the PTR's own refresh, due between 3600 s and 3690 s.
  run_for(1600s);
  const auto times = asked(kType, rr_type::ptr);
  ASSERT_FALSE(times.empty());
  for (const auto& s : sent_) {
    if (s.at - start_ > 2250s) {
      EXPECT_TRUE(s.message.answers.empty());
    }
  }
}

TEST_F(EngineTest, KnownAnswersOverflowIntoTruncatedPackets) {
  options_.max_packet_size = 512;
  start();
  browse();
  std::vector<ResourceRecord> ptrs;
  for (int i = 0; i < 120; ++i) ptrs.push_back(ptr(numbered("Service ", i)));
  respond(ptrs);
  sent_.clear();
  run_for(1s);
  std::vector<const Sent*> query;
  for (const auto& s : sent_) {
    // The second browse query falls exactly on the current time. Continuation packets carry no
    // question, so they are recognised by that; SRV and TXT questions for the unresolved instances
    // are left out.
    if (s.at == now_ &&
        (s.message.questions.empty() || s.message.questions[0].type == rr_type::ptr)) {
      query.push_back(&s);
    }
  }
  ASSERT_GE(query.size(), 3u);
  std::size_t answers = 0;
  for (std::size_t i = 0; i < query.size(); ++i) {
    // The truncated flag means more known answers follow: set on each packet but the last, while
    // only the first holds the question.
    EXPECT_EQ(query[i]->message.truncated(), i + 1 < query.size()) << i;
    EXPECT_EQ(query[i]->message.questions.empty(), i > 0) << i;
    answers += query[i]->message.answers.size();
  }
  // The sum over the packets equals the number of PTRs, so splitting loses none.
  EXPECT_EQ(answers, 120u);
}

TEST_F(EngineTest, QueriesWithoutAnswerFlushByPoof) {
  start();
  browse();
  announce_kitchen();
  Message query;
  query.questions.push_back({name(kType), rr_type::ptr});
  Arrival other;
  other.source = v4(192, 168, 1, 30);
  run_for(1s);
  deliver(query, other);
  run_for(1s);
  deliver(query, other);
  // The queries came at 1 s and 2 s, so this brings the clock to 10 s. Removal is due at 11 s;
  // counted from the second query it would be 12 s.
  run_for(8s);
  EXPECT_TRUE(events_of(Kind::service_removed).empty());
  run_for(1s);  // ten seconds after the first unanswered query
  EXPECT_EQ(events_of(Kind::service_removed).size(), 1u);
}

TEST_F(EngineTest, PoofIgnoresQueriesThatListTheRecordOrAreAnswered) {
  start();
  browse();
  announce_kitchen();
  Arrival other;
  other.source = v4(192, 168, 1, 30);
  Message knowing;
  knowing.questions.push_back({name(kType), rr_type::ptr});
  // Listing the PTR as a known answer tells its owner to keep quiet, so silence after this query
  // says nothing about the device.
  knowing.answers.push_back(ptr("Kitchen"));
  deliver(knowing, other);
  deliver(knowing, other);
  Message asking;
  asking.questions.push_back({name(kType), rr_type::ptr});
  deliver(asking, other);
  run_for(1s);
  deliver(asking, other);
  respond({ptr("Kitchen")});  // the device is alive
  // Well past the ten seconds after which unanswered queries would have removed the service.
  run_for(30s);
  EXPECT_TRUE(events_of(Kind::service_removed).empty());
}

TEST_F(EngineTest, OneServiceAcrossInterfacesAndFamilies) {
  net::NetworkInterface wlan{3, "wlan0", true, true, false, {{v4(10, 0, 0, 10), 24}}};
  start({eth0_, wlan});
  browse();
  // Queries go out on both links.
  std::set<std::uint32_t> links;
  for (const auto& s : sent_) links.insert(s.interface_index);
  EXPECT_EQ(links, (std::set<std::uint32_t>{2, 3}));

  announce_kitchen();
  Arrival on_wlan{3, v4(10, 0, 0, 20)};
  // The same instance and host seen over a second link add addresses to the one service instead of
  // creating another.
  respond({ptr("Kitchen")},
          {srv("Kitchen", 8080, "nas.local."), txt("Kitchen", {"path=/a"}),
           a("nas.local.", v4(10, 0, 0, 20)), a("nas.local.", v6_link_local(0x20))},
          on_wlan);
  EXPECT_EQ(events_of(Kind::service_found).size(), 1u);
  EXPECT_EQ(
      last_resolved().addresses,
      (std::vector<net::IpAddress>{v4(10, 0, 0, 20), v4(192, 168, 1, 20), v6_link_local(0x20)}));
  // The link going away takes its addresses with it, not the service.
  engine_->set_interfaces({eth0_}, now_);
  collect();
  EXPECT_TRUE(events_of(Kind::service_removed).empty());
  EXPECT_EQ(last_resolved().addresses, std::vector<net::IpAddress>{v4(192, 168, 1, 20)});
}

TEST_F(EngineTest, NewInterfaceIsQueriedAtOnce) {
  start();
  browse();
  run_for(10s);
  sent_.clear();
  net::NetworkInterface wlan{3, "wlan0", true, true, false, {{v4(10, 0, 0, 10), 24}}};
  engine_->set_interfaces({eth0_, wlan}, now_);
  // Runs the timers without moving the clock, so what is sent now was due the moment the link
  // appeared.
  engine_->advance(now_);
  collect();
  // Only the new link is asked. The browse on eth0 keeps its own schedule, with its next query at
  // 15 s.
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].interface_index, 3u);
  run_for(1s);
  // The new link starts the doubling from the beginning, so its second query comes one second
  // after its first.
  EXPECT_EQ(asked(kType, rr_type::ptr).size(), 2u);
}

TEST_F(EngineTest, AcceptsOnlyWhatRfc6762Allows) {
  start();
  browse();
  struct Case {
    const char* what;
    Arrival delivery;
    bool accepted;
  };
  const Case cases[] = {
      {"from the group", {}, true},
      {"source port not 5353", {2, v4(192, 168, 1, 20), 5354}, false},
      {"unicast, off-link, TTL 64", {2, v4(8, 8, 8, 8), 5353, v4(192, 168, 1, 10), 64}, false},
      {"unicast, off-link, TTL 255", {2, v4(8, 8, 8, 8), 5353, v4(192, 168, 1, 10), 255}, true},
      {"unicast, same subnet, TTL 64",
       {2, v4(192, 168, 1, 7), 5353, v4(192, 168, 1, 10), 64},
       true},
      {"unicast, link-local source", {2, v6_link_local(9), 5353, v6_link_local(0x10), 1}, true},
      {"unknown interface", {9, v4(192, 168, 1, 20)}, false},
      {"interface not told, source on our subnet", {0, v4(192, 168, 1, 20)}, true},
      {"interface not told, source elsewhere", {0, v4(10, 9, 9, 9)}, false},
  };
  int instance = 0;
  for (const auto& c : cases) {
    const auto before = events_of(Kind::service_found).size();
    // A new instance name per case, so that a found event can come only from the packet under test
    // and not be hidden by an earlier one.
    respond({ptr(numbered("S", instance++))}, {}, c.delivery);
    EXPECT_EQ(events_of(Kind::service_found).size() - before, c.accepted ? 1u : 0u) << c.what;
  }
  // TC in a multicast response is ignored on receipt (RFC 6762 §18.5), not a reason to drop it.
  Message truncated;
  truncated.flags = flags::response | flags::truncated;
  truncated.answers.push_back(ptr("Truncated"));
  deliver(truncated, {});
  EXPECT_EQ(events_of(Kind::service_found).back()->full_name, "Truncated._http._tcp.local.");
  // Malformed input and queries never add anything.
  const auto before = engine_->stats().packets_dropped;
  deliver_bytes({0, 0, 0x84, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0xC0}, {});
  EXPECT_EQ(engine_->stats().packets_dropped, before + 1);
  Message query;
  // Answers inside a query are what the asker already knows, not an announcement, so they must not
  // create a service.
  query.answers.push_back(ptr("FromAQuery"));
  deliver(query, {});
  // Five accepted cases plus the truncated response make six; the malformed packet and the query
  // add none.
  EXPECT_EQ(events_of(Kind::service_found).size(), 6u);
}

TEST_F(EngineTest, RecordCapDropsTheLeastNeededAndSaysSoOnce) {
  options_.max_records = 50;
  start();
  browse();
  announce_kitchen();
  // Unrelated hosts push the cache far past its limit of 50, so records have to be dropped again
  // and again, yet the limit is reported once.
  for (int i = 0; i < 200; ++i) {
    respond({a(numbered("host", i, ".local."), v4(10, 1, 0, static_cast<std::uint8_t>(i)))});
  }
  EXPECT_LE(engine_->cached_records(), 50u);
  EXPECT_EQ(events_of(Kind::limit_reached).size(), 1u);
  EXPECT_TRUE(events_of(Kind::service_removed).empty());  // the browse's records were kept
  run_for(1s);
  // Kitchen's four records outlast the flood because the browse needs them, while the addresses of
  // hosts no service names give way.
  EXPECT_EQ(last_resolved().port, 8080);
}

TEST_F(EngineTest, ServiceCapKeepsResolvedServices) {
  options_.max_services_per_browse = 5;
  start();
  browse();
  announce_kitchen();
  // With Kitchen that makes 21 instances for five places. None of the flood ever resolves, which
  // is what marks them as the ones to give up.
  for (int i = 0; i < 20; ++i) respond({ptr(numbered("Flood ", i))});
  EXPECT_EQ(events_of(Kind::limit_reached).size(), 1u);
  const auto found = events_of(Kind::service_found).size();
  const auto removed = events_of(Kind::service_removed).size();
  // Checks the balance instead of the separate totals: however many newcomers are listed and
  // dropped again, five remain listed.
  EXPECT_EQ(found - removed, 5u);
  for (const auto* e : events_of(Kind::service_removed)) {
    EXPECT_NE(e->full_name, "Kitchen._http._tcp.local.");
  }
}

}  // namespace
}  // namespace nl::mdns
