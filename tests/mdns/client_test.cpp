// The client's I/O thread, streams and shutdown over an in-memory transport: no network at all.
#include "mdns/client.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "fake_transport.h"
#include "mdns/client_internal.h"
#include "mdns/wire.h"
#include "test_helpers.h"
#include "timed_stream.h"

namespace nl::mdns {
namespace {

using test_support::FakeTransport;
using test_support::kPatience;
using test_support::name;
using test_support::numbered;
using test_support::record;
using test_support::timed;
using test_support::v4;
using test_support::Wire;

using namespace std::chrono_literals;

// Runs a Client against a fake transport whose state, the Wire, is shared between the test thread
// and the client's I/O thread. The fixture's start() builds the client with an interface lister
// and a clock that can both read the Wire. A test then delivers datagrams, swaps interfaces or
// sets errors on the Wire, and watches what was sent and which events its streams receive. Once
// the client runs, the Wire's plain fields are read and written under its mutex, while wait_until
// predicates run with it already held. With the manual clock, timers advance only by
// advance_clock, but receive_for still waits in real time.
net::NetworkInterface interface(std::uint32_t index, std::uint8_t subnet) {
  return {index, numbered("eth", static_cast<int>(index)),
          true,  true,
          false, {{v4(10, 0, subnet, 1), 24}}};
}

// Packs PTR, SRV, TXT and address records into one response, so a browse can find and resolve the
// service without asking further. The TTL applies to all four, so 0 makes the whole packet a
// goodbye. Callers may change the returned datagram, as the one-shot and flood tests do.
net::Datagram announcement(std::uint32_t ttl, std::uint32_t interface_index = 1) {
  Message m;
  m.flags = flags::response | flags::authoritative;
  m.answers.push_back(
      record("_http._tcp.local.", rr_type::ptr, name("Den._http._tcp.local."), ttl));
  m.additionals.push_back(
      record("Den._http._tcp.local.", rr_type::srv, SrvData{0, 0, 8080, name("den.local.")}, ttl));
  m.additionals.push_back(record("Den._http._tcp.local.", rr_type::txt, TxtData{{"path=/x"}}, ttl));
  m.additionals.push_back(record("den.local.", rr_type::a, v4(10, 0, 0, 7), ttl));
  net::Datagram d;
  d.data = write_message(m);
  d.source = {v4(10, 0, 0, 7), net::kMdnsPort};
  d.interface_index = interface_index;
  d.destination = v4(224, 0, 0, 251);
  d.hop_limit = 255;
  return d;
}

// Holds the Wire by shared_ptr, as do the transport and the callbacks, so tests can still inspect
// it after the client is gone. client_ is declared after wire_ and is therefore destroyed first.
class ClientTest : public ::testing::Test {
 protected:
  // On the real clock unless `manual_clock`: then time moves only by Wire::advance_clock.
  void start(EngineOptions options = {}, bool manual_clock = false) {
    wire_->interfaces = {interface(1, 0)};
    // Copies the list under the mutex, since a test may replace it while the client is running.
    // Capturing the shared_ptr by value keeps the Wire alive as long as the callback.
    auto lister = [wire = wire_]() -> Result<std::vector<net::NetworkInterface>> {
      std::lock_guard lock(wire->mutex);
      return wire->interfaces;
    };
    MonotonicClock clock = Clock::now;
    if (manual_clock) {
      clock = [wire = wire_] {
        std::lock_guard lock(wire->mutex);
        return wire->clock;
      };
    }
    auto client =
        detail::start_client(std::make_unique<FakeTransport>(wire_), lister, options, clock);
    ASSERT_TRUE(client.ok());
    client_ = client.value();
  }
  // Looks through everything sent so far, so it proves that a query went out on the interface at
  // some time, not that a new one did.
  bool queried_on(std::uint32_t index) {
    return wire_->wait_until([&] {
      return std::any_of(wire_->sent.begin(), wire_->sent.end(),
                         [&](const auto& s) { return s.first == index; });
    });
  }

  std::shared_ptr<Wire> wire_ = std::make_shared<Wire>();
  std::shared_ptr<Client> client_;
};

TEST_F(ClientTest, BrowsesOverTheTransport) {
  start();
  // The empty label between the two dots makes the type invalid, and the error comes straight from
  // browse() instead of through a stream.
  auto invalid = client_->browse("_http.._tcp.local.");
  ASSERT_FALSE(invalid.ok());
  EXPECT_EQ(invalid.error().text(), "invalid service type: _http.._tcp.local.");
  auto stream = timed(client_->browse("_http._tcp.local."));
  ASSERT_TRUE(stream.ok());
  auto started = stream->receive_for(kPatience);
  ASSERT_TRUE(started);
  EXPECT_EQ(started->kind, BrowseEvent::Kind::search_started);
  ASSERT_TRUE(queried_on(1));
  {
    // The wait above guarantees that sent[0] exists, and the lock keeps the I/O thread from
    // appending while it is read.
    std::lock_guard lock(wire_->mutex);
    EXPECT_EQ(wire_->joined, std::vector<std::uint32_t>{1});
    EXPECT_EQ(wire_->sent[0].second.questions[0].type, rr_type::ptr);
  }
  wire_->deliver(announcement(120));
  auto found = stream->receive();  // blocks until the I/O thread has it
  ASSERT_TRUE(found);
  EXPECT_EQ(found->kind, BrowseEvent::Kind::service_found);
  EXPECT_EQ(found->full_name, "Den._http._tcp.local.");
  auto resolved = stream->receive_for(kPatience);
  ASSERT_TRUE(resolved && resolved->resolved);
  EXPECT_EQ(resolved->kind, BrowseEvent::Kind::service_resolved);
  EXPECT_EQ(resolved->service_type, "_http._tcp.local.");
  EXPECT_EQ(resolved->resolved->port, 8080);
  EXPECT_EQ(resolved->resolved->host_name, "den.local.");
  EXPECT_EQ(resolved->resolved->txt_value("path"), "/x");

  // A goodbye leaves the records one more second to live, so on the real clock the removal is not
  // immediate and kPatience has to outlast it.
  wire_->deliver(announcement(0));  // goodbye
  auto removed = stream->receive_for(kPatience);
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->kind, BrowseEvent::Kind::service_removed);
  EXPECT_EQ(removed->full_name, "Den._http._tcp.local.");
}

TEST_F(ClientTest, ShutdownEndsEveryStream) {
  start();
  auto browse = timed(client_->browse("_https._tcp.local"));
  auto monitor = timed(client_->monitor());
  ASSERT_TRUE(browse.ok() && monitor.ok());
  // Shutdown hands back a stream of its own, which carries the single shut_down event and then
  // ends.
  auto status = timed(client_->shutdown());
  ASSERT_TRUE(status.ok());
  auto done = status->receive_for(kPatience);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->kind, ClientEvent::Kind::shut_down);
  EXPECT_FALSE(status->receive());
  EXPECT_TRUE(status->ended());

  std::vector<BrowseEvent::Kind> kinds;
  // Events queued before the shutdown can still be read, so the loop collects the start as well as
  // the stop before receive() comes back empty.
  while (auto event = browse->receive()) {
    kinds.push_back(event->kind);
    EXPECT_EQ(event->service_type, "_https._tcp.local.");  // asked for without the final dot
  }
  EXPECT_EQ(kinds,
            (std::vector{BrowseEvent::Kind::search_started, BrowseEvent::Kind::search_stopped}));
  // A monitor gets no farewell event; its stream simply ends.
  EXPECT_FALSE(monitor->receive());
  EXPECT_TRUE(monitor->ended());

  auto again = client_->shutdown();
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().text(), "daemon has shut down");
  EXPECT_FALSE(client_->monitor().ok());
  EXPECT_FALSE(client_->browse("_http._tcp.local.").ok());
  std::lock_guard lock(wire_->mutex);
  // Checked without waiting: the group has to be left by the time the streams have ended.
  EXPECT_EQ(wire_->left, std::vector<std::uint32_t>{1});
}

TEST_F(ClientTest, StreamsOutliveTheClientAndTheClientOutlivesStreams) {
  start({}, true);
  auto kept = timed(client_->browse("_http._tcp.local."));
  ASSERT_TRUE(kept.ok());
  {
    // The stream lives only in this block, and its destruction is what cancels the browse.
    auto dropped = client_->browse("_ipp._tcp.local.");
    ASSERT_TRUE(dropped.ok());
  }
  wire_->deliver(announcement(120));
  ASSERT_TRUE(kept->receive_for(kPatience));  // started
  ASSERT_TRUE(kept->receive_for(kPatience));  // found
  // The dropped browse is no longer asked for: when the kept one's second query goes, 1 s after
  // the first, it has none.
  const auto http = name("_http._tcp.local.");
  const auto ipp = name("_ipp._tcp.local.");
  std::size_t http_before = 0;
  std::size_t ipp_before = 0;
  {
    std::lock_guard lock(wire_->mutex);
    http_before = wire_->asks_for(http);
    ipp_before = wire_->asks_for(ipp);
  }
  // The clock stands still until here, so no second query can slip in between taking the counts
  // and this step. 1500 ms carries it past the 1 s gap.
  wire_->advance_clock(1500ms);
  // Waiting for the kept browse's query first gives the next check its meaning: an unchanged _ipp
  // count could otherwise just mean that nothing had been sent yet.
  ASSERT_TRUE(wire_->wait_until([&] { return wire_->asks_for(http) > http_before; }));
  {
    std::lock_guard lock(wire_->mutex);
    EXPECT_EQ(wire_->asks_for(ipp), ipp_before);
  }
  // A waiting consumer is released when the last handle goes.
  std::thread consumer([&] {
    while (kept->receive()) {
    }
  });
  client_.reset();
  // Would hang if dropping the client left the stream open. After the join only this thread uses
  // `kept`.
  consumer.join();
  EXPECT_TRUE(kept->ended());
  std::lock_guard lock(wire_->mutex);
  EXPECT_TRUE(wire_->transport_gone);
}

TEST_F(ClientTest, FollowsInterfaceChanges) {
  start();
  auto monitor = timed(client_->monitor());
  auto stream = timed(client_->browse("_http._tcp.local."));
  ASSERT_TRUE(monitor.ok() && stream.ok());
  ASSERT_TRUE(queried_on(1));
  // Replaces the whole list, so interface 1 disappears in the same step as interface 2 appears.
  wire_->change_interfaces({interface(2, 5)});
  ASSERT_TRUE(queried_on(2));  // asked at once on the new link
  auto event = monitor->receive_for(kPatience);
  ASSERT_TRUE(event);
  EXPECT_EQ(event->kind, ClientEvent::Kind::interfaces_changed);
  std::lock_guard lock(wire_->mutex);
  // `joined` is a history, not the current membership: 1 stays in it although it has been left.
  EXPECT_EQ(wire_->joined, (std::vector<std::uint32_t>{1, 2}));
  EXPECT_EQ(wire_->left, std::vector<std::uint32_t>{1});
}

TEST_F(ClientTest, LimitReachedIsOneMonitorNotice) {
  EngineOptions options;
  // Fewer than the four records of a single announcement, and the flood below brings 19 more, so
  // the limit is met by several packets in a row.
  options.max_records = 3;
  start(options);
  auto monitor = timed(client_->monitor());
  auto stream = timed(client_->browse("_http._tcp.local."));
  ASSERT_TRUE(monitor.ok() && stream.ok());
  for (int i = 0; i < 3; ++i) wire_->deliver(announcement(120));
  Message flood;
  flood.flags = flags::response;
  for (std::uint8_t i = 1; i < 20; ++i) {
    flood.answers.push_back(record(numbered("h", i, ".local."), rr_type::a, v4(10, 0, 0, i), 120));
  }
  auto datagram = announcement(120);
  // Keeps the announcement's source, interface and hop limit and swaps only the payload, so the
  // flood arrives like ordinary mDNS traffic.
  datagram.data = write_message(flood);
  wire_->deliver(datagram);
  wire_->deliver(datagram);
  // A notice, not an error: a flood must not fail the browse of the real services.
  auto notice = monitor->receive_for(kPatience);
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->kind, ClientEvent::Kind::limit_reached);
  EXPECT_FALSE(notice->error);
  EXPECT_NE(notice->message.find("too many mDNS records"), std::string::npos);
  EXPECT_FALSE(monitor->receive_for(300ms));  // once, not per packet
}

// Real failures reach the monitors as errors: once per failure while it lasts, and also to a
// monitor that starts after it (the session asks for its monitor after the first joins).
TEST_F(ClientTest, JoinFailingOnEveryInterfaceIsAnErrorWhileItLasts) {
  // Set before start() so that the very first join fails; no I/O thread exists yet to race with.
  wire_->join_error = "No such device";
  start();
  auto monitor = timed(client_->monitor());
  ASSERT_TRUE(monitor.ok());
  auto error = monitor->receive_for(kPatience);
  ASSERT_TRUE(error && error->kind == ClientEvent::Kind::error && error->error);
  EXPECT_EQ(error->error->text(),
            "could not join the mDNS group on any network interface (eth1: No such device)");

  wire_->change_interfaces({interface(2, 5)});  // still failing: no second report
  auto changed = monitor->receive_for(kPatience);
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->kind, ClientEvent::Kind::interfaces_changed);
  EXPECT_FALSE(monitor->receive_for(300ms));

  {
    // The I/O thread reads join_error on each join, so clearing it now needs the lock.
    std::lock_guard lock(wire_->mutex);
    wire_->join_error.reset();
  }
  wire_->change_interfaces({interface(3, 6)});
  ASSERT_TRUE(monitor->receive_for(kPatience));  // interfaces_changed
  auto later = timed(client_->monitor());
  ASSERT_TRUE(later.ok());
  EXPECT_FALSE(later->receive_for(300ms));  // cleared by the join that went through
}

TEST_F(ClientTest, SendsFailingForFiveSecondsAreOneError) {
  wire_->send_error = "Network is unreachable";
  start({}, /*manual_clock=*/true);
  auto monitor = timed(client_->monitor());
  auto stream = timed(client_->browse("_http._tcp.local."));
  ASSERT_TRUE(monitor.ok() && stream.ok());
  // Time may move only after a send has failed, or the first steps would pass before the failing
  // period began.
  ASSERT_TRUE(wire_->wait_until([&] { return wire_->failed_sends > 0; }));
  // Time moves in steps; a report before 5 s of failing would come with fewer steps taken.
  auto moved = 0s;
  std::optional<ClientEvent> error;
  // Each step adds 1 s of simulated time and then gives the I/O thread 100 ms of real time to
  // report. With failures from 0 s, the report may come after the fifth step at the earliest; the
  // 60 s cap stops the loop if none comes.
  while (!error && moved < 60s) {
    wire_->advance_clock(1s);
    moved += 1s;
    error = monitor->receive_for(100ms);
  }
  ASSERT_TRUE(error && error->error);
  EXPECT_GE(moved, 5s);
  EXPECT_EQ(error->error->text(),
            "could not send mDNS queries on any network interface (eth1: Network is unreachable)");
  // Ten more seconds of failing, twice the reporting threshold, must not bring a second error.
  for (int i = 0; i < 10; ++i) wire_->advance_clock(1s);
  EXPECT_FALSE(monitor->receive_for(300ms));
}

// Multicast answers blocked: the one-shot round goes out from the one-shot socket, its unicast
// answer lists the service, and monitors hear that multicast is blocked (a later one too) and
// that it is restored. Neither is an error.
TEST_F(ClientTest, BlockedMulticastIsAMonitorNoticeWhileItLasts) {
  start({}, /*manual_clock=*/true);
  auto monitor = timed(client_->monitor());
  auto stream = timed(client_->browse("_http._tcp.local."));
  ASSERT_TRUE(monitor.ok() && stream.ok());
  ASSERT_TRUE(queried_on(1));
  // The first query went one-shot too; nothing multicast comes in the first second, so a round
  // follows at 1 s.
  wire_->advance_clock(1s);
  ASSERT_TRUE(wire_->wait_until([&] { return wire_->sent_one_shot.size() >= 2; }));
  // One-shot answers carry short TTLs, hence 10 instead of 120.
  auto answer = announcement(10);
  {
    std::lock_guard lock(wire_->mutex);
    // A reference into the Wire's list, valid only under this lock, since another send could move
    // the elements.
    const auto& query = wire_->sent_one_shot.back().second;
    auto message = parse_message(answer.data).value();
    // A reply to a one-shot query has to repeat its ID and questions to be matched with it, so the
    // ready-made announcement is parsed, given both and written again.
    message.id = query.id;
    message.questions = query.questions;
    answer.data = write_message(message);
  }
  answer.one_shot = true;
  // Addressed to the host itself instead of the group, so it does not count as multicast getting
  // through.
  answer.destination = v4(10, 0, 0, 1);
  wire_->deliver(answer);
  ASSERT_TRUE(stream->receive_for(kPatience));  // started
  auto found = stream->receive_for(kPatience);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->full_name, "Den._http._tcp.local.");
  // Brings the clock to 3 s with no multicast packet received, though the service has already been
  // found by unicast.
  wire_->advance_clock(2s);
  auto blocked = monitor->receive_for(kPatience);
  ASSERT_TRUE(blocked);
  EXPECT_EQ(blocked->kind, ClientEvent::Kind::multicast_blocked);
  EXPECT_FALSE(blocked->error);
  auto later = timed(client_->monitor());
  ASSERT_TRUE(later.ok());
  auto told = later->receive_for(kPatience);
  ASSERT_TRUE(told);
  EXPECT_EQ(told->kind, ClientEvent::Kind::multicast_blocked);

  wire_->deliver(announcement(120));  // by multicast
  auto restored = monitor->receive_for(kPatience);
  ASSERT_TRUE(restored);
  EXPECT_EQ(restored->kind, ClientEvent::Kind::multicast_restored);
  // A monitor opened after the recovery hears nothing, because the notice is repeated to newcomers
  // only while the block lasts.
  EXPECT_FALSE(timed(client_->monitor())->receive_for(300ms));
}

// Reports a service resolved as soon as its records are in: the manual clock never moves by
// itself.
EngineOptions without_settling() {
  EngineOptions options;
  options.settle = 0ms;
  return options;
}

// An SRV question for Den without known answers has been sent on `index`; call with the lock
// held.
bool den_reconfirmed_on(const Wire& wire, std::uint32_t index) {
  return std::any_of(wire.sent.begin(), wire.sent.end(), [&](const auto& s) {
    // A known answer listed in a query tells its owner to keep quiet, so only a question without
    // any can show whether the instance is still there.
    return s.first == index && s.second.answers.empty() &&
           std::any_of(s.second.questions.begin(), s.second.questions.end(), [](const auto& q) {
             return q.type == rr_type::srv && same_name(q.name, name("Den._http._tcp.local."));
           });
  });
}

TEST_F(ClientTest, ReconfirmationRunsOnTheIoThreadAndAnUnansweredInstanceGoes) {
  start(without_settling(), /*manual_clock=*/true);
  auto stream = timed(client_->browse("_http._tcp.local."));
  ASSERT_TRUE(stream.ok());
  wire_->deliver(announcement(120));
  // Reading all three also empties the queue, so the later silence and removal cannot be confused
  // with these events.
  for (auto kind : {BrowseEvent::Kind::search_started, BrowseEvent::Kind::service_found,
                    BrowseEvent::Kind::service_resolved}) {
    auto event = stream->receive_for(kPatience);
    ASSERT_TRUE(event && event->kind == kind);
  }
  // At 11 s the 120 s records are far from refresh and expiry, so the SRV question, and the
  // removal after 21 s in all, can only come from the reconfirmation.
  wire_->advance_clock(11s);
  ASSERT_TRUE(client_->reconfirm({"Den._http._tcp.local."}).ok());
  ASSERT_TRUE(wire_->wait_until([&] { return den_reconfirmed_on(*wire_, 1); }));
  // The instance stays listed while its answer is awaited.
  EXPECT_FALSE(stream->receive_for(100ms));
  wire_->advance_clock(10s);
  auto removed = stream->receive_for(kPatience);
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->kind, BrowseEvent::Kind::service_removed);
  EXPECT_EQ(removed->full_name, "Den._http._tcp.local.");

  ASSERT_TRUE(client_->shutdown().ok());
  EXPECT_EQ(client_->reconfirm({"Den._http._tcp.local."}).error().text(), "daemon has shut down");
  EXPECT_EQ(client_->reconfirm_all().error().text(), "daemon has shut down");
}

TEST_F(ClientTest, ChangedInterfacesReconfirmEveryInstance) {
  start(without_settling(), /*manual_clock=*/true);
  auto stream = timed(client_->browse("_http._tcp.local."));
  ASSERT_TRUE(stream.ok());
  wire_->deliver(announcement(120));
  ASSERT_TRUE(stream->receive_for(kPatience));  // started
  ASSERT_TRUE(stream->receive_for(kPatience));  // found
  ASSERT_TRUE(stream->receive_for(kPatience));  // resolved
  wire_->advance_clock(11s);
  // Interface 1 stays and only 2 is new, yet Den must be asked for again on 1, where it was heard.
  wire_->change_interfaces({interface(1, 0), interface(2, 5)});
  ASSERT_TRUE(wire_->wait_until([&] { return den_reconfirmed_on(*wire_, 1); }));
}

TEST(ClientErrorTest, Texts) {
  using K = ClientError::Kind;
  // This kind has a fixed text, whereas the message kind returns the text it was given.
  EXPECT_EQ((ClientError{K::shut_down, {}}.text()), "daemon has shut down");
  EXPECT_EQ((ClientError{K::message, "no sockets"}.text()), "no sockets");
}

TEST(ResolvedServiceTest, TxtLookup) {
  // Of the seven strings, the empty one and "=hidden", which has no key, are dropped. Both
  // spellings of "path" are kept, which leaves five.
  ResolvedService s;
  s.txt = txt_properties(
      {"", "=hidden", "flag", "PATH=/first", "path=/second", "bad=\xff\xfe", "empty="});
  ASSERT_EQ(s.txt.size(), 5u);
  // A key without "=" is stored with no value, but txt_value gives "" for it, so that nullopt is
  // left to mean an absent key.
  EXPECT_EQ(s.txt[0], (TxtProperty{"flag", std::nullopt}));
  EXPECT_EQ(s.txt_value("Path"), "/first");  // first match, case ignored
  EXPECT_EQ(s.txt_value("flag"), "");
  EXPECT_EQ(s.txt_value("bad"), "");  // not UTF-8
  EXPECT_EQ(s.txt_value("empty"), "");
  EXPECT_EQ(s.txt_value("missing"), std::nullopt);
  // The second address is link-local IPv6, which ipv4_addresses() must leave out.
  s.addresses = {v4(10, 0, 0, 2), net::IpAddress{net::Family::v6, {0xfe, 0x80}}};
  EXPECT_EQ(s.ipv4_addresses(), std::vector<net::IpAddress>{v4(10, 0, 0, 2)});
}

}  // namespace
}  // namespace nl::mdns
