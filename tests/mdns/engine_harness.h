// The querier engine driven packet by packet on a simulated clock, for the engine tests: one
// engine on eth0, its clock moved from deadline to deadline, packets delivered to it, its events
// kept. Each test keeps what the engine sends in its own way (take_packets).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "mdns/engine.h"
#include "mdns/wire.h"
#include "test_helpers.h"

namespace nl::mdns::test_support {

inline net::IpAddress v6_link_local(std::uint8_t last) {
  return net::IpAddress{net::Family::v6, {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, last}};
}

// How a packet reaches the engine: by default multicast from a host on eth0's link.
struct Arrival {
  std::uint32_t interface_index = 2;
  net::IpAddress source = v4(192, 168, 1, 20);
  std::uint16_t port = net::kMdnsPort;
  net::IpAddress destination = v4(224, 0, 0, 251);
  int hop_limit = 255;
  bool one_shot = false;  // to the one-shot socket, not to port 5353
};

class EngineHarness {
 public:
  virtual ~EngineHarness() = default;

  // A fresh engine at now_ on `interfaces` (eth0 when none), from options_.
  void start(std::vector<net::NetworkInterface> interfaces = {}) {
    if (interfaces.empty()) interfaces = {eth0_};
    engine_ = std::make_unique<Engine>(options_);
    engine_->set_interfaces(std::move(interfaces), now_);
  }
  // Browses for `types` together, so that their first queries may share packets; the first's id.
  int browse(std::initializer_list<std::string_view> types) {
    int first = -1;
    for (const auto type : types) {
      const auto id = engine_->add_browse(type, now_);
      EXPECT_TRUE(id) << type;
      if (id && first < 0) first = *id;
    }
    engine_->advance(now_);
    collect();
    return first;
  }

  // Moves the clock to each deadline in turn up to `end`.
  void run_until(TimePoint end) {
    for (int guard = 0; guard < 100000; ++guard) {
      const TimePoint next = engine_->next_deadline();
      if (next > end) break;
      ASSERT_GE(next, now_) << "deadline in the past";
      now_ = std::max(now_, next);
      engine_->advance(now_);
      collect();
      ASSERT_GT(engine_->next_deadline(), now_) << "advance left a deadline due";
    }
    now_ = end;
    engine_->advance(now_);
    collect();
  }
  void run_for(Clock::duration span) { run_until(now_ + span); }

  // Hands the engine a packet without running it.
  void receive(const std::vector<std::uint8_t>& bytes, const Arrival& a) {
    const InboundPacket packet{bytes,         {a.source, a.port}, a.interface_index,
                               a.destination, a.hop_limit,        a.one_shot};
    engine_->receive(packet, now_);
  }
  void deliver_bytes(const std::vector<std::uint8_t>& bytes, const Arrival& arrival) {
    receive(bytes, arrival);
    engine_->advance(now_);
    collect();
  }
  void deliver(const Message& message, const Arrival& arrival) {
    deliver_bytes(write_message(message), arrival);
  }

  std::vector<const EngineEvent*> events_of(EngineEvent::Kind kind) const {
    std::vector<const EngineEvent*> out;
    for (const auto& e : events_) {
      if (e.kind == kind) out.push_back(&e);
    }
    return out;
  }
  std::size_t count(EngineEvent::Kind kind) const { return events_of(kind).size(); }
  // The full names resolved and not removed since.
  std::set<std::string> listed() const {
    std::set<std::string> out;
    for (const auto& e : events_) {
      if (e.kind == EngineEvent::Kind::service_resolved) out.insert(e.full_name);
      if (e.kind == EngineEvent::Kind::service_removed) out.erase(e.full_name);
    }
    return out;
  }

  // Reports at once unless a test is about settling.
  EngineOptions options_ = [] {
    EngineOptions o;
    o.settle = std::chrono::milliseconds{0};
    return o;
  }();
  std::unique_ptr<Engine> engine_;
  const TimePoint start_ = TimePoint{} + std::chrono::hours{24};
  TimePoint now_ = start_;
  net::NetworkInterface eth0_{2,    "eth0", true,
                              true, false,  {{v4(192, 168, 1, 10), 24}, {v6_link_local(0x10), 64}}};
  std::vector<EngineEvent> events_;

 protected:
  // Keeps (or answers) what the engine wrote; called after every advance.
  virtual void take_packets() = 0;
  void collect() {
    take_packets();
    for (auto& e : engine_->take_events()) events_.push_back(std::move(e));
  }
};

}  // namespace nl::mdns::test_support
