// The POSIX transport on the test LAN: transports in the client and monitor nodes exchange
// multicast and unicast on lab0 and report arrival interface, destination and hop limit; one-shot
// queries go out from their own port and get their replies there; a link
// going down and up is noticed; the port is shared; big datagrams arrive whole.
#include <gtest/gtest.h>
#include <net/if.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <set>
#include <thread>

#include "net/net.h"
#include "net_lab.h"
#include "support/ip_address.h"

namespace nl::net {
namespace {

using namespace std::chrono_literals;
using testing::InNetns;
using testing::Lab;

// Runs real transports inside the network namespaces of a lab and checks what passes between them.
// The fixture brings up a lab for each test; open_node() enters a node's namespace just long
// enough to list its interfaces, open a transport and join. The tests then send from one node and
// read at another through await_datagram(), which picks a datagram by its whole payload. A node
// whose transport could not be opened comes back with a null pointer, so tests check that first.
struct Node {
  std::unique_ptr<Transport> transport;
  NetworkInterface nic;                // lab0
  std::vector<NetworkInterface> nics;  // every interface listed, each joined
};

// A transport on the mDNS port in `node`, joined on every interface listed there.
Node open_node(const Lab& lab, const std::string& node, std::size_t interface_count = 1) {
  // The scope must cover both the listing and the opening: interface names, indexes and new
  // sockets all belong to the namespace the thread is in at that moment. It ends on each return
  // path, which brings the thread home.
  InNetns scope(lab.netns_path(node));
  EXPECT_TRUE(scope.entered()) << node;
  Node out;
  auto interfaces = list_interfaces();
  EXPECT_TRUE(interfaces.ok());
  // gtest's ASSERT macros need a function returning void, so failures here are recorded with
  // EXPECT and the half-filled node is returned; the caller's ASSERT on the transport then ends
  // the test.
  if (!interfaces.ok()) return out;
  EXPECT_EQ(interfaces->size(), interface_count) << node;
  out.nics = interfaces.value();
  for (const auto& nic : out.nics) {
    if (nic.name == "lab0") out.nic = nic;
    // The kernel's own lookup by name, made in the same namespace, must agree with the listed
    // index.
    EXPECT_EQ(nic.index, if_nametoindex(nic.name.c_str()));
  }
  auto transport = Transport::open(kMdnsPort);
  EXPECT_TRUE(transport.ok()) << (transport.ok() ? "" : transport.error().message);
  if (!transport.ok()) return out;
  out.transport = std::move(transport.value());
  EXPECT_TRUE(out.transport->has_family(Family::v4));
  EXPECT_TRUE(out.transport->has_family(Family::v6));
  for (const auto& nic : out.nics) {
    auto joined = out.transport->join(nic);
    EXPECT_TRUE(joined.ok()) << (joined.ok() ? "" : joined.error().message);
  }
  return out;
}

std::vector<std::uint8_t> payload(const std::string& text, std::size_t size = 0) {
  std::vector<std::uint8_t> bytes(text.begin(), text.end());
  // Pads up to `size` with the low byte of each position; a text already that long is left as it
  // is. For "big 9000" and size 9000 the 8 text bytes are followed by 8, 9 and so on up to 255,
  // then 0 again.
  for (std::size_t i = bytes.size(); i < size; ++i) bytes.push_back(static_cast<std::uint8_t>(i));
  return bytes;
}

// The first datagram carrying exactly `data`, skipping any other traffic.
std::optional<Datagram> await_datagram(Transport& transport, const std::vector<std::uint8_t>& data,
                                       std::chrono::milliseconds timeout = 10s) {
  // One deadline for the whole search, so that skipped traffic does not extend it.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    // Rounded up: with 0.3 ms left, rounding down would give a wait of 0 and a busy loop. The 1 ms
    // minimum below covers a deadline that passes between the loop's check and this line.
    auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    auto event = transport.wait(std::max(left, 1ms));
    // get_if gives null for time-outs, wakes and interface notices, which are passed over like
    // foreign datagrams.
    if (auto* datagram = std::get_if<Datagram>(&event); datagram && datagram->data == data) {
      return *datagram;
    }
  }
  return std::nullopt;
}

// Whether a datagram carrying `unwanted` arrives before every one of `markers` has; none when a
// marker does not come within 10 s.
std::optional<bool> arrives_before(Transport& transport, const std::vector<std::uint8_t>& unwanted,
                                   std::set<std::vector<std::uint8_t>> markers) {
  // The markers are a copy that shrinks as they arrive; the loop ends when none is left. With
  // markers A and B, the arrivals A, unwanted, B give true, while A, B give false, even if the
  // unwanted one would follow later.
  auto deadline = std::chrono::steady_clock::now() + 10s;
  bool arrived = false;
  while (!markers.empty()) {
    auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) return std::nullopt;
    auto event = transport.wait(left);
    if (auto* datagram = std::get_if<Datagram>(&event)) {
      arrived = arrived || datagram->data == unwanted;
      // Erasing data that is not a marker does nothing, so other traffic needs no test of its own.
      markers.erase(datagram->data);
    }
  }
  return arrived;
}

// Whether thread `tid` of this process is blocked in poll(2), as /proc shows its system call.
bool in_poll(pid_t tid) {
  // The first word of this file is the system call number while the thread is blocked and
  // "running" while it runs, which matches neither number. Both numbers count because a C library
  // may carry out poll() through ppoll. A file that cannot be read gives false.
  std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/syscall");
  std::string call;
  return file >> call && (call == std::to_string(SYS_poll) || call == std::to_string(SYS_ppoll));
}

bool await_interfaces_changed(Transport& transport, std::chrono::milliseconds timeout = 10s) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    // Any other event is dropped here, datagrams included, so a test must not expect to read later
    // what arrived during this wait. Each wait is at most 100 ms, which bounds how far the
    // deadline can be overrun.
    if (std::holds_alternative<InterfacesChanged>(transport.wait(100ms))) return true;
  }
  return false;
}

class TransportLab : public ::testing::Test {
 protected:
  // A skip in SetUp keeps the test body from running, so the bodies use lab_ without checking it.
  // The member outlives the body's local nodes: their transports close before the lab is taken
  // down.
  void SetUp() override {
    std::string why;
    lab_ = Lab::up(why);
    if (!lab_) GTEST_SKIP() << why;
  }
  std::optional<Lab> lab_;
};

TEST_F(TransportLab, MulticastArrivesWithInterfaceDestinationAndHopLimit) {
  Node client = open_node(*lab_, "client");
  Node mon = open_node(*lab_, "mon");
  // Both pointers are checked before use, since open_node() reports a failure without stopping the
  // test.
  ASSERT_TRUE(client.transport && mon.transport);
  for (Family family : {Family::v4, Family::v6}) {
    SCOPED_TRACE(family == Family::v4 ? "IPv4" : "IPv6");
    auto data = payload(std::string("multicast from client ") + (family == Family::v4 ? "4" : "6"));
    auto sent = client.transport->send(data, {mdns_group(family), kMdnsPort}, client.nic);
    ASSERT_TRUE(sent.ok()) << sent.error().message;

    auto received = await_datagram(*mon.transport, data);
    ASSERT_TRUE(received.has_value());
    EXPECT_EQ(received->source.address.to_string(),
              family == Family::v4 ? "198.18.0.2" : "fe80::2");
    EXPECT_EQ(received->source.port, kMdnsPort);
    EXPECT_EQ(received->interface_index, mon.nic.index);
    EXPECT_EQ(received->destination, mdns_group(family));
    // Routers lower the hop limit, so 255 at the receiver means that the packet came straight from
    // the link.
    EXPECT_EQ(received->hop_limit, 255);
    if (family == Family::v6) {
      // fe80::2 could exist on any link, so a reply needs the arrival interface as its zone.
      EXPECT_EQ(received->source.address.scope_id, mon.nic.index);
    }

    // Multicast loopback: this host's own services must be found too.
    auto looped = await_datagram(*client.transport, data);
    ASSERT_TRUE(looped.has_value());
    EXPECT_EQ(looped->interface_index, client.nic.index);
  }
}

TEST_F(TransportLab, UnicastArrivesWithOurAddressAsDestination) {
  Node client = open_node(*lab_, "client");
  Node mon = open_node(*lab_, "mon");
  ASSERT_TRUE(client.transport && mon.transport);
  for (const char* to : {"198.18.0.2", "fe80::2"}) {
    SCOPED_TRACE(to);
    auto data = payload(std::string("unicast to ") + to);
    // The parsed fe80::2 has no zone; the interface passed along is what names the link.
    auto sent = mon.transport->send(data, {*testing::parse_address(to), kMdnsPort}, mon.nic);
    ASSERT_TRUE(sent.ok()) << sent.error().message;
    auto received = await_datagram(*client.transport, data);
    ASSERT_TRUE(received.has_value());
    // Compared as text, which leaves out the zone, so the check holds whether or not the
    // destination carries one.
    EXPECT_EQ(received->destination.to_string(), to);
    EXPECT_EQ(received->interface_index, client.nic.index);
    EXPECT_EQ(received->hop_limit, 255);  // unicast TTL 255 too (RFC 6762 §11)
  }
}

// A one-shot query leaves from the ephemeral port by the interface asked for; the unicast reply
// to that port comes back marked as one-shot, with the arrival interface and our address.
TEST_F(TransportLab, OneShotQueryAndItsUnicastReply) {
  Node client = open_node(*lab_, "client");
  Node mon = open_node(*lab_, "mon");
  ASSERT_TRUE(client.transport && mon.transport);
  for (Family family : {Family::v4, Family::v6}) {
    SCOPED_TRACE(family == Family::v4 ? "IPv4" : "IPv6");
    ASSERT_TRUE(client.transport->has_one_shot(family));
    auto query = payload(std::string("one-shot query ") + (family == Family::v4 ? "4" : "6"));
    auto sent = client.transport->send_one_shot(query, {mdns_group(family), kMdnsPort}, client.nic);
    ASSERT_TRUE(sent.ok()) << sent.error().message;
    auto received = await_datagram(*mon.transport, query);
    ASSERT_TRUE(received.has_value());
    // The flag tells which socket received the datagram, not what the sender meant: the monitor
    // got this query on its mDNS port.
    EXPECT_FALSE(received->one_shot);
    EXPECT_NE(received->source.port, kMdnsPort);
    EXPECT_EQ(received->source.address.to_string(),
              family == Family::v4 ? "198.18.0.2" : "fe80::2");

    auto reply = payload(std::string("one-shot reply ") + (family == Family::v4 ? "4" : "6"));
    // The reply goes to the source just received, whose port is the client's ephemeral one; a
    // fixed port would not reach the one-shot socket.
    ASSERT_TRUE(mon.transport->send(reply, received->source, mon.nic).ok());
    auto answer = await_datagram(*client.transport, reply);
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(answer->one_shot);
    EXPECT_EQ(answer->source.port, kMdnsPort);
    EXPECT_EQ(answer->interface_index, client.nic.index);
    EXPECT_EQ(answer->destination.to_string(), family == Family::v4 ? "198.18.0.2" : "fe80::2");
    EXPECT_EQ(answer->hop_limit, 255);
  }
}

// Both transports are opened in the same namespace, so they compete for one port. The test uses
// multicast because a unicast datagram to a shared port is delivered to just one of the sockets.
TEST_F(TransportLab, SharesThePortAndEachSocketGetsTheMulticast) {
  Node first = open_node(*lab_, "client");
  Node second = open_node(*lab_, "client");
  Node mon = open_node(*lab_, "mon");
  ASSERT_TRUE(first.transport && second.transport && mon.transport);
  auto data = payload("to both");
  ASSERT_TRUE(mon.transport->send(data, {mdns_group(Family::v4), kMdnsPort}, mon.nic).ok());
  EXPECT_TRUE(await_datagram(*first.transport, data).has_value());
  EXPECT_TRUE(await_datagram(*second.transport, data).has_value());
}

TEST_F(TransportLab, OnlyJoinedInterfacesDeliverAfterLeave) {
  Node client = open_node(*lab_, "client");
  Node mon = open_node(*lab_, "mon");
  ASSERT_TRUE(client.transport && mon.transport);
  // open_node() has joined the interface already, so this undoes that join for both families.
  client.transport->leave(client.nic);
  auto data = payload("after leave");
  ASSERT_TRUE(mon.transport->send(data, {mdns_group(Family::v4), kMdnsPort}, mon.nic).ok());
  ASSERT_TRUE(mon.transport->send(data, {mdns_group(Family::v6), kMdnsPort}, mon.nic).ok());
  // Unicast arrives whatever was joined; sent after the multicast, it comes after any copy of it.
  std::set<std::vector<std::uint8_t>> markers;
  // One marker per family, because IPv4 and IPv6 arrive on separate sockets: an IPv4 marker proves
  // nothing about an IPv6 copy still waiting.
  for (const char* to : {"198.18.0.2", "fe80::2"}) {
    auto marker = payload(std::string("unicast after leave to ") + to);
    ASSERT_TRUE(
        mon.transport->send(marker, {*testing::parse_address(to), kMdnsPort}, mon.nic).ok());
    markers.insert(marker);
  }
  // The result must hold a value and be false; a marker that never came gives an empty result and
  // fails as well.
  EXPECT_EQ(arrives_before(*client.transport, data, markers), std::optional<bool>(false));
  ASSERT_TRUE(client.transport->join(client.nic).ok());
  ASSERT_TRUE(client.transport->join(client.nic).ok()) << "joining twice is harmless";
  // A new text, so that a late copy of the earlier multicast cannot pass for this one.
  auto again = payload("after join");
  ASSERT_TRUE(mon.transport->send(again, {mdns_group(Family::v4), kMdnsPort}, mon.nic).ok());
  EXPECT_TRUE(await_datagram(*client.transport, again).has_value());
}

TEST_F(TransportLab, BigDatagramsArriveWhole) {
  Node client = open_node(*lab_, "client");
  Node mon = open_node(*lab_, "mon");
  ASSERT_TRUE(client.transport && mon.transport);
  // 9000: a jumbo-frame mDNS packet (RFC 6762 §17); 65000: near the UDP maximum, in fragments.
  for (std::size_t size : {9000u, 65000u}) {
    for (Family family : {Family::v4, Family::v6}) {
      // The payload is the same for both families; the IPv4 copy is taken out before the IPv6 one
      // is sent, so it cannot stand in for it.
      auto data = payload("big " + std::to_string(size), size);
      ASSERT_TRUE(mon.transport->send(data, {mdns_group(family), kMdnsPort}, mon.nic).ok());
      auto received = await_datagram(*client.transport, data);
      ASSERT_TRUE(received.has_value()) << size;
      EXPECT_EQ(received->data.size(), size);
    }
  }
}

TEST_F(TransportLab, LinkDownAndUpIsNoticedAndReceptionRecovers) {
  Node client = open_node(*lab_, "client");
  Node mon = open_node(*lab_, "mon");
  ASSERT_TRUE(client.transport && mon.transport);
  // A non-zero exit status stops the test here, before it waits for a change that never happened.
  ASSERT_EQ(lab_->run("link " + lab_->name() + " down"), 0);
  EXPECT_TRUE(await_interfaces_changed(*client.transport));
  {
    // The braces end the stay in the client's namespace before the next netlab command, as a child
    // process inherits the namespace of the thread that starts it.
    InNetns scope(lab_->netns_path("client"));
    auto interfaces = list_interfaces();
    ASSERT_TRUE(interfaces.ok());
    // The client's one interface is down, and the list holds only interfaces that are up.
    EXPECT_TRUE(interfaces->empty());
  }
  ASSERT_EQ(lab_->run("link " + lab_->name() + " up"), 0);
  EXPECT_TRUE(await_interfaces_changed(*client.transport));
  NetworkInterface nic;
  {
    InNetns scope(lab_->netns_path("client"));
    auto interfaces = list_interfaces();
    ASSERT_TRUE(interfaces.ok());
    ASSERT_EQ(interfaces->size(), 1u);
    nic = interfaces->front();
  }
  // The link went down and up but the interface was not made anew, so its index must stay the
  // same.
  EXPECT_EQ(nic.index, client.nic.index);
  // What a querier does on the notice: join (again) and carry on.
  ASSERT_TRUE(client.transport->join(nic).ok());
  for (Family family : {Family::v4, Family::v6}) {
    auto data = payload(std::string("after link up ") + (family == Family::v4 ? "4" : "6"));
    ASSERT_TRUE(mon.transport->send(data, {mdns_group(family), kMdnsPort}, mon.nic).ok());
    EXPECT_TRUE(await_datagram(*client.transport, data).has_value());
    ASSERT_TRUE(client.transport->send(data, {mdns_group(family), kMdnsPort}, nic).ok());
    EXPECT_TRUE(await_datagram(*mon.transport, data).has_value());
  }
}

// Two NICs on one LAN: each is joined on its own (joining by INADDR_ANY would pick one), each
// delivers with its own index, and a send leaves by the interface asked for.
TEST_F(TransportLab, EveryInterfaceIsJoinedAndUsedOnItsOwn) {
  ASSERT_EQ(lab_->run("nic " + lab_->name() + " add"), 0);  // lab1: 198.18.0.4, fe80::4
  Node client = open_node(*lab_, "client", 2);
  Node mon = open_node(*lab_, "mon");
  ASSERT_TRUE(client.transport && mon.transport);
  ASSERT_EQ(client.nics.size(), 2u);
  for (Family family : {Family::v4, Family::v6}) {
    SCOPED_TRACE(family == Family::v4 ? "IPv4" : "IPv6");
    auto data = payload(std::string("to both NICs ") + (family == Family::v4 ? "4" : "6"));
    ASSERT_TRUE(mon.transport->send(data, {mdns_group(family), kMdnsPort}, mon.nic).ok());
    std::set<std::uint32_t> arrived;
    // One copy is due per joined interface, in either order, so the indexes go into a set. Two
    // copies by the same interface would leave one element and fail the comparison.
    for (int copy = 0; copy < 2; ++copy) {
      if (auto received = await_datagram(*client.transport, data)) {
        arrived.insert(received->interface_index);
      }
    }
    EXPECT_EQ(arrived, (std::set<std::uint32_t>{client.nics[0].index, client.nics[1].index}));

    for (const auto& nic : client.nics) {
      // The interface name is part of the text, so the datagram sent by lab0 cannot be taken for
      // the one sent by lab1.
      auto from = payload("from " + nic.name + (family == Family::v4 ? " 4" : " 6"));
      ASSERT_TRUE(client.transport->send(from, {mdns_group(family), kMdnsPort}, nic).ok());
      auto received = await_datagram(*mon.transport, from);
      ASSERT_TRUE(received.has_value()) << nic.name;
      // The source address shows which interface the send really left by: lab0 has the addresses
      // ending in 2, lab1 those ending in 4.
      const char* want = nic.name == "lab0" ? (family == Family::v4 ? "198.18.0.2" : "fe80::2")
                                            : (family == Family::v4 ? "198.18.0.4" : "fe80::4");
      EXPECT_EQ(received->source.address.to_string(), want) << nic.name;
    }
  }
}

// What moving to another network looks like: an address added, an interface plugged in.
TEST_F(TransportLab, NewAddressesAndInterfacesAreNoticed) {
  Node client = open_node(*lab_, "client");
  ASSERT_TRUE(client.transport);
  std::string client_ns = "nlab-" + lab_->name() + "-client";
  // `ip -n` names the namespace itself, so this thread can stay at home.
  std::string add = "ip -n " + client_ns + " addr add 10.9.8.7/16 dev lab0";
  ASSERT_EQ(std::system(add.c_str()), 0);
  EXPECT_TRUE(await_interfaces_changed(*client.transport)) << "address added";
  {
    InNetns scope(lab_->netns_path("client"));
    auto interfaces = list_interfaces();
    ASSERT_TRUE(interfaces.ok());
    ASSERT_EQ(interfaces->size(), 1u);
    EXPECT_EQ(interfaces->front().addresses.front().address.to_string(), "10.9.8.7");
    EXPECT_EQ(interfaces->front().addresses.front().prefix_length, 16);
  }
  ASSERT_EQ(lab_->run("nic " + lab_->name() + " add"), 0);
  EXPECT_TRUE(await_interfaces_changed(*client.transport)) << "interface plugged in";
  InNetns scope(lab_->netns_path("client"));
  auto interfaces = list_interfaces();
  ASSERT_TRUE(interfaces.ok());
  EXPECT_EQ(interfaces->size(), 2u);
}

TEST_F(TransportLab, WakeEndsAWaitFromAnotherThread) {
  Node client = open_node(*lab_, "client");
  ASSERT_TRUE(client.transport);
  // With nothing pending the wait must run out, which shows that no early wake is left over to
  // satisfy the checks below.
  EXPECT_TRUE(std::holds_alternative<TimedOut>(client.transport->wait(50ms)));
  // Taken here and not in the lambda, where it would give the waker's own id.
  const pid_t waiter = gettid();
  std::atomic<bool> woken{false}, waiting_seen{false};
  std::thread waker([&] {
    // Woken only once blocked, so that the wake ends a wait in progress.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // After 10 s the waker gives up and wakes anyway, so the test cannot hang; waiting_seen is
    // then still false and fails its check.
    while (!(waiting_seen = in_poll(waiter)) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    // Set before the wake, so that it is already true when the wait returns because of it.
    woken = true;
    client.transport->wake();
  });
  auto event = client.transport->wait(10s);
  // Joined before any check: destroying a joinable std::thread ends the program, and the thread
  // uses this function's locals.
  waker.join();
  EXPECT_TRUE(waiting_seen) << "the wake came while the wait was blocked";
  EXPECT_TRUE(woken);
  EXPECT_TRUE(std::holds_alternative<Woken>(event));
  client.transport->wake();  // before the wait: the next wait returns at once
  EXPECT_TRUE(std::holds_alternative<Woken>(client.transport->wait(10s)));
  // Each wake is used up by the wait it ends, so a wait of zero now finds nothing.
  EXPECT_TRUE(std::holds_alternative<TimedOut>(client.transport->wait(0ms)));
}

}  // namespace
}  // namespace nl::net
