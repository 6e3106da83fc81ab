// Reconfirmation (RFC 6762 §10.4) on a simulated clock: its queries and what they hold, the flush
// ten seconds on, what ends it, what keeps it from starting, the hints that start it, and loss.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine_harness.h"
#include "mdns/engine.h"
#include "simulated_host.h"
#include "test_helpers.h"

namespace nl::mdns {
namespace {

using test_support::name;
using test_support::record;
using test_support::SimulatedHost;
using test_support::v4;
using test_support::v6_link_local;

using namespace std::chrono_literals;
using Kind = EngineEvent::Kind;

constexpr const char* kType = "_http._tcp.local.";

std::string full(std::string_view instance) {
  return std::string(instance) + "." + kType;
}

ResourceRecord srv(std::string_view instance, std::string_view host) {
  return record(full(instance), rr_type::srv, SrvData{0, 0, 80, name(host)}, 120, true);
}
ResourceRecord address(std::string_view host, net::IpAddress ip) {
  return record(host, ip.is_v4() ? rr_type::a : rr_type::aaaa, ip, 120, true);
}

struct Sent {
  TimePoint at;
  net::Family family;
  Message message;
};

// One querier on eth0 browsing _http._tcp; what it sends and reports is kept.
class Lan : public test_support::EngineHarness {
 public:
  Lan() {
    options_ = {};
    start();
    browse({kType});
  }

  // Kitchen and Pantry on nas (IPv4 and IPv6), Office on printer and Garage on camera (IPv4
  // only), announced; then 20 s pass, so that none of them was heard recently.
  void announce_all() {
    for (auto [instance, host] : {std::pair{"Kitchen", "nas.local."},
                                  {"Pantry", "nas.local."},
                                  {"Office", "printer.local."},
                                  {"Garage", "camera.local."}}) {
      respond({record(kType, rr_type::ptr, name(full(instance)), 4500), srv(instance, host),
               record(full(instance), rr_type::txt, TxtData{{"path=/"}}, 4500, true)});
    }
    respond({address("nas.local.", v4(192, 168, 1, 20)), address("nas.local.", v6_link_local(0x20)),
             address("printer.local.", v4(192, 168, 1, 21)),
             address("camera.local.", v4(192, 168, 1, 22))});
    run_until(now_ + 20s);
  }

  void respond(std::vector<ResourceRecord> answers, net::Family family = net::Family::v4) {
    Message m;
    m.flags = flags::response | flags::authoritative;
    m.answers = std::move(answers);
    const auto bytes = write_message(m);
    const auto source = family == net::Family::v4 ? v4(192, 168, 1, 20) : v6_link_local(0x20);
    receive(bytes, {2, source, net::kMdnsPort, net::mdns_group(family)});
    run_until(now_);
  }

  // A query from another host on the link, listing no known answers.
  void query_from_elsewhere(std::vector<Question> questions) {
    Message m;
    m.questions = std::move(questions);
    const auto bytes = write_message(m);
    receive(bytes, {2, v4(192, 168, 1, 30)});  // to the IPv4 group
    run_until(now_);
  }

  // When the SRV record of `instance` was asked for from `since` on: one entry per packet, of
  // the IPv4 copies.
  std::vector<Clock::duration> srv_asked(std::string_view instance, TimePoint since) const {
    std::vector<Clock::duration> out;
    for (const auto& s : sent_) {
      if (s.at < since || s.family != net::Family::v4) continue;
      for (const auto& q : s.message.questions) {
        if (q.type == rr_type::srv && same_name(q.name, name(full(instance)))) {
          out.push_back(s.at - since);
        }
      }
    }
    return out;
  }
  std::set<std::string> asked_about(TimePoint since) const {
    std::set<std::string> out;
    for (const auto* instance : {"Kitchen", "Pantry", "Office", "Garage"}) {
      if (!srv_asked(instance, since).empty()) out.insert(instance);
    }
    return out;
  }
  std::set<std::string> removed() const {
    std::set<std::string> out;
    for (const auto& e : events_) {
      if (e.kind == Kind::service_removed) out.insert(e.full_name.substr(0, e.full_name.find('.')));
    }
    return out;
  }

  std::vector<Sent> sent_;

 private:
  void take_packets() override {
    for (auto& p : engine_->take_packets()) {
      auto parsed = parse_message(p.data);
      ASSERT_TRUE(parsed.ok());
      sent_.push_back({now_, p.family, std::move(parsed.value())});
    }
  }
};

TEST(Reconfirm, AsksAtOnceAfterOneAndAfterThreeSecondsThenFlushesAtTen) {
  Lan lan;
  lan.announce_all();
  const TimePoint t = lan.now_;
  lan.engine_->reconfirm({full("Kitchen"), full("Office")}, t);
  lan.run_until(t + 10s - 1ms);

  std::vector<const Sent*> queries;
  for (const auto& s : lan.sent_) {
    if (s.at >= t) queries.push_back(&s);
  }
  // Each round is one packet, on both families, asking without known answers for the SRV
  // records and for the address types each host had.
  ASSERT_EQ(queries.size(), 6u);
  const std::vector<Question> expected = {{name(full("Kitchen")), rr_type::srv},
                                          {name("nas.local."), rr_type::a},
                                          {name("nas.local."), rr_type::aaaa},
                                          {name(full("Office")), rr_type::srv},
                                          {name("printer.local."), rr_type::a}};
  for (std::size_t i = 0; i < queries.size(); ++i) {
    const Sent& q = *queries[i];
    EXPECT_EQ(q.at - t, (std::vector<Clock::duration>{0s, 1s, 3s}[i / 2])) << i;
    EXPECT_EQ(q.family, i % 2 == 0 ? net::Family::v4 : net::Family::v6) << i;
    EXPECT_FALSE(q.message.is_response());
    EXPECT_EQ(q.message.questions, expected) << i;  // QM: other queriers see them too
    EXPECT_TRUE(q.message.answers.empty()) << i;
  }
  EXPECT_TRUE(lan.removed().empty());

  lan.run_until(t + 10s);
  // Pantry shares Kitchen's host, whose addresses went with it; Garage was not asked about.
  EXPECT_EQ(lan.removed(), (std::set<std::string>{"Kitchen", "Office", "Pantry"}));
  // Its PTR went too: when it answers again, it is found again.
  lan.respond({record(kType, rr_type::ptr, name(full("Office")), 4500),
               srv("Office", "printer.local."), address("printer.local.", v4(192, 168, 1, 21))});
  lan.run_until(lan.now_ + 1s);
  const auto found = std::count_if(lan.events_.begin(), lan.events_.end(), [](const auto& e) {
    return e.kind == Kind::service_found && e.full_name == full("Office");
  });
  EXPECT_EQ(found, 2);
}

TEST(Reconfirm, AnyAnswerEndsItAndKeepsTheService) {
  struct Case {
    const char* what;
    Clock::duration at;
    ResourceRecord answer;
    net::Family family;
    std::vector<Clock::duration> asked;
  };
  const Case cases[] = {
      {"the SRV record, after the first query",
       50ms,
       srv("Kitchen", "nas.local."),
       net::Family::v4,
       {0s}},
      {"an IPv4 address, after the second",
       1050ms,
       address("nas.local.", v4(192, 168, 1, 20)),
       net::Family::v4,
       {0s, 1s}},
      {"the IPv6 address over IPv6, after the last",
       3050ms,
       address("nas.local.", v6_link_local(0x20)),
       net::Family::v6,
       {0s, 1s, 3s}},
      {"the SRV record, just before the deadline",
       10s - 1ms,
       srv("Kitchen", "nas.local."),
       net::Family::v6,
       {0s, 1s, 3s}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Lan lan;
    lan.announce_all();
    const TimePoint t = lan.now_;
    lan.engine_->reconfirm({full("Kitchen")}, t);
    lan.run_until(t + c.at);
    lan.respond({c.answer}, c.family);
    lan.run_until(t + 15s);
    EXPECT_EQ(lan.srv_asked("Kitchen", t), c.asked);
    EXPECT_TRUE(lan.removed().empty());
  }
}

TEST(Reconfirm, AnInstanceAtMostOnceIn30Seconds) {
  Lan lan;
  lan.announce_all();
  const TimePoint t = lan.now_;
  lan.engine_->reconfirm({full("Kitchen")}, t);
  lan.run_until(t + 50ms);
  lan.respond({srv("Kitchen", "nas.local.")});
  lan.engine_->reconfirm({full("Kitchen")}, lan.now_);  // while the first is still on
  lan.run_until(t + 20s);
  lan.engine_->reconfirm({full("Kitchen"), full("Office")}, lan.now_);  // Office is on its own
  lan.run_until(t + 30s - 1ms);
  lan.engine_->reconfirm({full("Kitchen")}, lan.now_);
  lan.run_until(t + 30s);
  lan.engine_->reconfirm({full("Kitchen")}, lan.now_);
  lan.run_until(t + 30s + 500ms);
  EXPECT_EQ(lan.srv_asked("Kitchen", t), (std::vector<Clock::duration>{0s, 30s}));
  EXPECT_EQ(lan.srv_asked("Office", t), (std::vector<Clock::duration>{20s, 21s, 23s}));
}

TEST(Reconfirm, InstancesHeardInTheLast10SecondsAreLeftAlone) {
  struct Case {
    Clock::duration srv_heard;      // ago, when the reconfirmation is asked for
    Clock::duration address_heard;  // the IPv4 address; the IPv6 one is older
    bool asked;
  };
  const Case cases[] = {
      {5s, 5s, false},
      {10s, 10s, false},
      {10s + 1ms, 5s, true},
      {5s, 10s + 1ms, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.srv_heard.count() << " " << c.address_heard.count());
    Lan lan;
    lan.announce_all();
    const TimePoint t = lan.now_ + 15s;
    const bool srv_first = c.srv_heard > c.address_heard;
    const ResourceRecord first =
        srv_first ? srv("Kitchen", "nas.local.") : address("nas.local.", v4(192, 168, 1, 20));
    const ResourceRecord second =
        srv_first ? address("nas.local.", v4(192, 168, 1, 20)) : srv("Kitchen", "nas.local.");
    lan.run_until(t - std::max(c.srv_heard, c.address_heard));
    lan.respond({first});
    lan.run_until(t - std::min(c.srv_heard, c.address_heard));
    lan.respond({second});
    lan.run_until(t);
    lan.engine_->reconfirm({full("Kitchen")}, t);
    lan.run_until(t + 1ms);
    EXPECT_EQ(!lan.srv_asked("Kitchen", t).empty(), c.asked);
  }
}

TEST(Reconfirm, TheHintsThatStartIt) {
  net::NetworkInterface wlan{3, "wlan0", true, true, false, {{v4(10, 0, 0, 10), 24}}};
  struct Case {
    const char* hint;
    std::function<void(Lan&)> give;
    std::set<std::string> asked;
    std::set<std::string> removed;  // with nothing answering
  };
  const std::set<std::string> everyone = {"Garage", "Kitchen", "Office", "Pantry"};
  const Case cases[] = {
      {"the menu opened: the sites it shows",
       [](Lan& lan) {
         lan.engine_->reconfirm({full("Kitchen"), full("Office")}, lan.now_);
       },
       {"Kitchen", "Office"},
       {"Kitchen", "Office", "Pantry"}},
      {"a site chosen: that site",
       [](Lan& lan) { lan.engine_->reconfirm({full("Garage")}, lan.now_); },
       {"Garage"},
       {"Garage"}},
      {"the interfaces changed: every instance",
       [&](Lan& lan) {
         lan.engine_->set_interfaces({lan.eth0_, wlan}, lan.now_);
       },
       everyone, everyone},
      {"the same interfaces again: no hint",
       [](Lan& lan) { lan.engine_->set_interfaces({lan.eth0_}, lan.now_); },
       {},
       {}},
      {"woken from sleep: every instance", [](Lan& lan) { lan.engine_->reconfirm_all(lan.now_); },
       everyone, everyone},
      {"another querier asking twice without the answer (POOF): nothing asked, gone all the same",
       [](Lan& lan) {
         lan.query_from_elsewhere({{name(full("Garage")), rr_type::srv}});
         lan.run_until(lan.now_ + 1s);
         lan.query_from_elsewhere({{name(full("Garage")), rr_type::srv}});
       },
       {},
       {"Garage"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hint);
    Lan lan;
    lan.announce_all();
    const TimePoint t = lan.now_;
    c.give(lan);
    lan.run_until(t + 11s);
    EXPECT_EQ(lan.asked_about(t), c.asked);
    EXPECT_EQ(lan.removed(), c.removed);
  }
}

// 50 services on 10 dual-stack hosts behind a link that loses 2 % of the frames each way, the
// menu opened every second for 100 s: every reconfirmation of a live service is answered in time,
// and only the one host that was unplugged goes.
TEST(Reconfirm, TwoPercentLossRemovesNoLiveService) {
  constexpr int kHosts = 10;
  constexpr int kServicesPerHost = 5;
  std::vector<SimulatedHost> hosts;
  for (int h = 0; h < kHosts; ++h) hosts.emplace_back(h, kServicesPerHost);
  std::vector<std::string> names;
  for (int h = 0; h < kHosts; ++h) {
    for (int s = 0; s < kServicesPerHost; ++s) names.push_back(SimulatedHost::instance_name(h, s));
  }
  std::mt19937 random(0x10555);
  auto lost = [&] { return std::bernoulli_distribution(0.02)(random); };

  net::NetworkInterface lan{2,    "lan0", true,
                            true, false,  {{v4(10, 0, 0, 254), 24}, {v6_link_local(0xfe), 64}}};
  Engine engine;
  TimePoint now = TimePoint{} + 1h;
  engine.set_interfaces({lan}, now);
  (void)engine.add_browse(SimulatedHost::kType, now);
  std::multimap<TimePoint, std::pair<net::Family, std::vector<std::uint8_t>>> in_flight;
  bool host0_unplugged = false;
  std::size_t resolved = 0;
  std::map<std::string, TimePoint> removed;
  std::map<std::string, int> srv_asked;  // after the first opening, IPv4 copies

  auto run_until = [&](TimePoint end) {
    while (now <= end) {
      engine.advance(now);
      for (auto& packet : engine.take_packets()) {
        auto query = parse_message(packet.data);
        ASSERT_TRUE(query.ok());
        for (const auto& q : query->questions) {
          if (host0_unplugged && q.type == rr_type::srv && packet.family == net::Family::v4) {
            ++srv_asked[display_name(q.name)];
          }
        }
        if (lost()) continue;
        for (int h = host0_unplugged ? 1 : 0; h < kHosts; ++h) {
          // Answered over the family it was asked on, 20 ms later, unless the answer is lost.
          auto bytes = hosts[static_cast<std::size_t>(h)].answer_asked(*query);
          if (bytes.empty() || lost()) continue;
          in_flight.emplace(now + 20ms, std::pair{packet.family, std::move(bytes)});
        }
      }
      for (const auto& event : engine.take_events()) {
        if (event.kind == Kind::service_resolved) ++resolved;
        if (event.kind == Kind::service_removed) removed.emplace(event.full_name, now);
      }
      TimePoint next = std::min(engine.next_deadline(), end + 1ns);
      if (!in_flight.empty()) next = std::min(next, in_flight.begin()->first);
      now = std::max(now, next);
      while (!in_flight.empty() && in_flight.begin()->first <= now) {
        const auto& [family, bytes] = in_flight.begin()->second;
        const auto source = family == net::Family::v4 ? v4(10, 0, 0, 1) : v6_link_local(0x01);
        engine.receive({bytes, {source, net::kMdnsPort}, 2, net::mdns_group(family), 255}, now);
        in_flight.erase(in_flight.begin());
      }
    }
  };

  run_until(now + 20s);
  ASSERT_EQ(resolved, names.size());
  host0_unplugged = true;
  const TimePoint first_opening = now;
  for (int opening = 0; opening < 100; ++opening) {
    engine.reconfirm(names, now);
    run_until(now + 1s);
  }
  run_until(now + 11s);

  std::set<std::string> gone;
  for (const auto& [full_name, at] : removed) {
    gone.insert(full_name);
    EXPECT_LE(at - first_opening, 10s) << full_name;
  }
  std::set<std::string> host0;
  for (int s = 0; s < kServicesPerHost; ++s) host0.insert(SimulatedHost::instance_name(0, s));
  EXPECT_EQ(gone, host0);
  // Each live service was asked about at every fourth opening at least: at 0, 30, 60 and 90 s.
  for (const auto& full_name : names) {
    if (!host0.count(full_name)) {
      EXPECT_GE(srv_asked[full_name], 4) << full_name;
    }
  }
}

}  // namespace
}  // namespace nl::mdns
