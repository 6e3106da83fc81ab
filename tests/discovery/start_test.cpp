// Starting and ending a session on a scripted client: failure paths, workers and their lifetimes.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "discovery/session.h"
#include "fake_client.h"
#include "mdns/client_internal.h"
#include "support/ip_address.h"

namespace nl::discovery {
namespace {

using namespace std::chrono_literals;
using testing::FakeClient;

// Each call returns the same fake instead of a new one, and the lambda shares its ownership, so a
// test can keep pushing events and reading counters through its own pointer after the session has
// ended.
ClientFactory factory_of(const std::shared_ptr<FakeClient>& client) {
  return [client]() -> Result<std::shared_ptr<BrowseClient>> {
    return std::shared_ptr<BrowseClient>(client);
  };
}

// The full name is the instance, a dot and the type: "NAS" with "_http._tcp.local." gives
// "NAS._http._tcp.local.". Address and host name are fixed, so the URLs in the tests differ only
// by type and port.
mdns::BrowseEvent resolved(std::string type, std::string instance, std::uint16_t port) {
  mdns::ResolvedService service;
  service.service_type = type;
  service.full_name = instance + "." + type;
  service.host_name = "device.local.";
  service.port = port;
  service.addresses.push_back(*net::testing::parse_address("10.0.0.2"));
  return {mdns::BrowseEvent::Kind::service_resolved, type, service.full_name, service};
}

// The full name has to be put together exactly as resolved() does it, because it is what ties the
// removal to the site resolved earlier. No service record goes with it.
mdns::BrowseEvent removed(std::string type, std::string instance) {
  return {mdns::BrowseEvent::Kind::service_removed, type, instance + "." + type, std::nullopt};
}

// For kinds that concern no resolved instance: the name stays empty and there is no service
// record.
mdns::BrowseEvent other(mdns::BrowseEvent::Kind kind, std::string type) {
  return {kind, type, "", std::nullopt};
}

// Polls until `done` holds; workers run on their own threads, so their reports come in later.
bool poll_until(SiteDiscovery& session, const std::function<bool()>& done) {
  // The ten seconds only bound a failing test; a passing one returns as soon as `done` holds. The
  // steady clock keeps changes of the system time out of it.
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < give_up) {
    // Polling comes before the check so that `done` sees what has just been merged. The result is
    // ignored, since the first report to arrive need not be the awaited one.
    session.poll();
    if (done()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

// Keeps the order of snapshot(), so comparing the result with a list checks the order of the sites
// as well.
std::vector<std::string> urls(const SiteDiscovery& session) {
  std::vector<std::string> out;
  for (const auto& site : session.snapshot()) out.push_back(site.url);
  return out;
}

// A transport on which the mDNS group cannot be joined anywhere; nothing ever arrives.
class UnjoinableTransport final : public net::Transport {
 public:
  bool has_family(net::Family family) const override { return family == net::Family::v4; }
  // This text must come out again, after the interface's name, in the error the test expects.
  Result<Ok> join(const net::NetworkInterface&) override {
    return make_error("Operation not permitted");
  }
  void leave(const net::NetworkInterface&) override {}
  bool has_one_shot(net::Family) const override { return false; }
  Result<Ok> send(std::span<const std::uint8_t>, const net::Endpoint&,
                  const net::NetworkInterface&) override {
    return Ok{};
  }
  Result<Ok> send_one_shot(std::span<const std::uint8_t>, const net::Endpoint&,
                           const net::NetworkInterface&) override {
    return make_error("no one-shot socket");
  }
  net::TransportEvent wait(std::chrono::milliseconds timeout) override {
    std::unique_lock lock(mutex_);
    // wait_for() returns the predicate's value, so false means the time ran out without a wake.
    // The predicate also absorbs spurious wakeups.
    if (!changed_.wait_for(lock, timeout, [&] { return woken_; })) return net::TimedOut{};
    // Cleared under the lock, so one wake ends one wait. Several wakes before a wait count as one.
    woken_ = false;
    return net::Woken{};
  }
  void wake() override {
    std::lock_guard lock(mutex_);
    // Setting the flag under the mutex means a wake cannot slip in between the check in wait() and
    // its going to sleep. A wake that comes while nobody waits stays recorded for the next wait.
    woken_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool woken_ = false;
};

// The client's own failure travels its monitor stream and the monitor worker into the session.
TEST(SessionStart, ClientFailureReachesTheSessionThroughTheMonitor) {
  auto session = SiteDiscovery::start([]() -> Result<std::shared_ptr<BrowseClient>> {
    // With a single interface, the list in the expected error has exactly one entry, "lan0:
    // Operation not permitted".
    net::NetworkInterface nic{7, "lan0", true, true, false, {}};
    nic.addresses.push_back({*net::testing::parse_address("10.0.0.2"), 24});
    auto client = mdns::detail::start_client(
        std::make_unique<UnjoinableTransport>(),
        [nic]() -> Result<std::vector<net::NetworkInterface>> { return {{nic}}; });
    if (!client) return make_error(client.error().text());
    return browse_client_of(client.value());
  });
  std::optional<std::string> error;
  // The lambda stores the text as it tests for it, because take_error() also clears it from the
  // session and a second call would find nothing.
  EXPECT_TRUE(poll_until(session, [&] { return (error = session.take_error()).has_value(); }));
  EXPECT_EQ(error,
            "could not join the mDNS group on any network interface (lan0: Operation not "
            "permitted)");
}

TEST(SessionStart, ClientThatCannotBeCreated) {
  int created = 0;
  auto session = SiteDiscovery::start([&]() -> Result<std::shared_ptr<BrowseClient>> {
    ++created;
    return make_error("try again");
  });
  // The factory runs once inside start(), and its error can be read before any poll. The polls
  // below then find nothing new, as no worker was started.
  EXPECT_EQ(created, 1);
  EXPECT_EQ(session.last_error(), "try again");
  EXPECT_FALSE(session.poll());
  EXPECT_FALSE(session.poll());
  EXPECT_TRUE(session.snapshot().empty());
}

TEST(SessionStart, FailedHttpsBrowseShutsTheClientDownButKeepsWhatHttpSent) {
  auto client = std::make_shared<FakeClient>();
  client->https_browse_error = "daemon has shut down";
  // Pushed before the session exists, so the event is already waiting when the HTTP browse begins.
  // It must still become a site although the HTTPS browse fails right after.
  client->http->push(resolved("_http._tcp.local.", "Printer", 8080));
  {
    auto session = SiteDiscovery::start(factory_of(client));
    // Checked before any poll: the shutdown happens within start() and not when a report is
    // merged.
    EXPECT_EQ(client->shutdowns, 1);
    EXPECT_EQ(session.last_error(), "daemon has shut down");
    ASSERT_TRUE(poll_until(session, [&] { return session.snapshot().size() == 1; }));
    EXPECT_EQ(urls(session), std::vector<std::string>{"http://10.0.0.2:8080/"});
    // Merging the site must not clear the error set by start().
    EXPECT_EQ(session.last_error(), "daemon has shut down");
  }
  EXPECT_EQ(client->shutdowns, 1);  // the session holds no client any more
  EXPECT_TRUE(client->http->wait_reader_gone(10s));
}

TEST(SessionStart, FailedHttpBrowseStartsNoWorker) {
  auto client = std::make_shared<FakeClient>();
  client->http_browse_error = "parsing of ip addr failed, reason: bad";
  auto session = SiteDiscovery::start(factory_of(client));
  EXPECT_EQ(client->shutdowns, 1);
  EXPECT_EQ(session.last_error(), "parsing of ip addr failed, reason: bad");
  // Neither browse nor monitor has a worker here, so there is no report to merge.
  EXPECT_FALSE(session.poll());
}

TEST(SessionStart, BrowsesWithoutMonitorWhenMonitoringFails) {
  auto client = std::make_shared<FakeClient>();
  client->monitor_error = "try again";
  auto session = SiteDiscovery::start(factory_of(client));
  // A monitor that cannot be opened is not reported as an error; the session just goes on without
  // it.
  EXPECT_EQ(session.last_error(), std::nullopt);
  client->https->push(resolved("_https._tcp.local.", "NAS", 443));
  ASSERT_TRUE(poll_until(session, [&] { return session.snapshot().size() == 1; }));
  // HTTPS sites use the host name without its final dot, and 443 is left out as the scheme's
  // default port.
  EXPECT_EQ(urls(session), std::vector<std::string>{"https://device.local/"});
  EXPECT_EQ(session.last_error(), std::nullopt);
}

TEST(SessionStart, WorkersTurnEventsIntoReports) {
  auto client = std::make_shared<FakeClient>();
  auto session = SiteDiscovery::start(factory_of(client));
  EXPECT_EQ(session.last_error(), std::nullopt);

  // These two events carry no resolved service and must add no site: the three resolved ones below
  // account for the whole count of 3.
  client->http->push(other(mdns::BrowseEvent::Kind::search_started, "_http._tcp.local."));
  client->http->push(other(mdns::BrowseEvent::Kind::service_found, "_http._tcp.local."));
  client->http->push(resolved("_http._tcp.local.", "NAS", 80));
  client->https->push(resolved("_https._tcp.local.", "NAS", 8443));
  client->http->push(resolved("_http._tcp.local.", "Printer", 631));
  ASSERT_TRUE(poll_until(session, [&] { return session.snapshot().size() == 3; }));
  // The two streams are read by separate workers, so the order of arrival between them is not
  // fixed, yet the expected order is. Port 80 is dropped from the URL, while 8443 and 631 stay.
  EXPECT_EQ(urls(session),
            (std::vector<std::string>{"http://10.0.0.2/", "https://device.local:8443/",
                                      "http://10.0.0.2:631/"}));

  // A refused instance sets the error text and leaves the other sites alone.
  client->http->push(resolved("_http._tcp.local.", "Broken", 0));
  // Sent after the refused instance on the same stream. Once the list has shrunk from 3 to 2, the
  // refusal has been handled too, and its error can be checked without further waiting.
  client->http->push(removed("_http._tcp.local.", "Printer"));
  ASSERT_TRUE(poll_until(session, [&] { return session.snapshot().size() == 2; }));
  EXPECT_EQ(session.last_error(), "The service has no usable port");

  // Only error events of the monitor count.
  client->events->push({mdns::ClientEvent::Kind::interfaces_changed, std::nullopt, {}});
  client->events->push({mdns::ClientEvent::Kind::limit_reached, std::nullopt, "too many records"});
  client->events->push({mdns::ClientEvent::Kind::error,
                        mdns::ClientError{mdns::ClientError::Kind::message, "cache full"},
                        {}});
  ASSERT_TRUE(poll_until(session, [&] { return session.last_error() == "cache full"; }));
  // Taking the error clears it, which the check for no error at the end of this test relies on.
  EXPECT_EQ(session.take_error(), "cache full");
  EXPECT_FALSE(session.poll());

  // Multicast blocked and restored: the session's state, never its error text.
  client->events->push({mdns::ClientEvent::Kind::multicast_blocked, std::nullopt, {}});
  // The blocked state has to be seen before the restoring event is pushed; otherwise one poll
  // could merge both and the state would never show.
  ASSERT_TRUE(poll_until(session, [&] { return session.multicast_blocked(); }));
  client->events->push({mdns::ClientEvent::Kind::multicast_restored, std::nullopt, {}});
  ASSERT_TRUE(poll_until(session, [&] { return !session.multicast_blocked(); }));
  EXPECT_EQ(session.last_error(), std::nullopt);
  EXPECT_EQ(session.snapshot().size(), 2u);
}

// Ending a session asks for a shutdown and returns at once, even when the client is slow to stop:
// the workers still waiting own everything they touch, and end when their next send fails.
// Hints that sites may be gone reach the client as they were given; a session without a client
// (its browse failed) drops them.
TEST(SessionReconfirm, HintsGoToTheClientWhileItBrowses) {
  auto client = std::make_shared<FakeClient>();
  auto session = SiteDiscovery::start(factory_of(client));
  session.reconfirm({"Printer._http._tcp.local.", "NAS._https._tcp.local."});
  session.reconfirm({});  // an empty menu: nothing to ask about
  session.reconfirm_all();
  // Two entries for three calls: the empty list is not passed on, and reconfirm_all() arrives as
  // "*". No poll is needed in between, so the hints do not depend on the workers.
  EXPECT_EQ(client->reconfirmations,
            (std::vector<std::vector<std::string>>{
                {"Printer._http._tcp.local.", "NAS._https._tcp.local."}, {"*"}}));

  auto failed = std::make_shared<FakeClient>();
  failed->https_browse_error = "daemon has shut down";
  // The factory did deliver a client here, but start() gave it up when the HTTPS browse failed, so
  // both hints below have nowhere to go.
  auto without_client = SiteDiscovery::start(factory_of(failed));
  without_client.reconfirm({"Printer._http._tcp.local."});
  without_client.reconfirm_all();
  EXPECT_TRUE(failed->reconfirmations.empty());
}

TEST(SessionEnd, DoesNotWaitForWorkers) {
  auto client = std::make_shared<FakeClient>();
  // The streams stay open after the shutdown, so the workers are still waiting for events when the
  // session is destroyed. A destructor that joined them would hang at the end of the block below.
  client->shutdown_ends_streams = false;
  {
    auto session = SiteDiscovery::start(factory_of(client));
    client->http->push(resolved("_http._tcp.local.", "NAS", 80));
    // Seeing the site proves that the HTTP worker was running before the session ends.
    ASSERT_TRUE(poll_until(session, [&] { return session.snapshot().size() == 1; }));
  }
  EXPECT_EQ(client->shutdowns, 1);
  // One late event each for the HTTP and monitor workers: it wakes them, their report finds no
  // session to take it, and they let go of their streams.
  client->http->push(resolved("_http._tcp.local.", "Late", 80));
  client->events->push({mdns::ClientEvent::Kind::error,
                        mdns::ClientError{mdns::ClientError::Kind::message, "late"},
                        {}});
  EXPECT_TRUE(client->http->wait_reader_gone(10s));
  EXPECT_TRUE(client->events->wait_reader_gone(10s));
  // The HTTPS worker got no late event, so only the end of its stream can release it.
  client->end_streams();
  EXPECT_TRUE(client->https->wait_reader_gone(10s));
}

// Nothing is pushed and end_streams() is not called, so the shutdown alone has to release all
// three readers.
TEST(SessionEnd, ShutdownEndsTheWorkers) {
  auto client = std::make_shared<FakeClient>();
  { auto session = SiteDiscovery::start(factory_of(client)); }
  EXPECT_EQ(client->shutdowns, 1);
  EXPECT_TRUE(client->http->wait_reader_gone(10s));
  EXPECT_TRUE(client->https->wait_reader_gone(10s));
  EXPECT_TRUE(client->events->wait_reader_gone(10s));
}

}  // namespace
}  // namespace nl::discovery
