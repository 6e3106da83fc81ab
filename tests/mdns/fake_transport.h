// An in-memory transport for the client tests: what the client sends is kept, what the test
// delivers is received, and the interfaces, errors and clock are the test's to set.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "mdns/clock.h"
#include "mdns/wire.h"
#include "net/net.h"
#include "test_helpers.h"

namespace nl::mdns::test_support {

// Generous: only reached when something is broken.
inline constexpr std::chrono::seconds kPatience{5};

// What the fake transport saw and what it will deliver; shared with the test.
struct Wire {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<net::Datagram> inbox;
  int interface_changes = 0;
  bool woken = false;
  std::vector<std::pair<std::uint32_t, Message>> sent;  // interface, query
  std::vector<std::pair<std::uint32_t, Message>> sent_one_shot;
  std::vector<std::uint32_t> joined;
  std::vector<std::uint32_t> left;
  std::vector<net::NetworkInterface> interfaces;
  bool transport_gone = false;
  std::optional<std::string> join_error;  // every join fails with it when set
  std::optional<std::string> send_error;  // every send fails with it when set
  int failed_sends = 0;
  TimePoint clock =
      TimePoint{} + std::chrono::hours{1};  // the client's time, when the test moves it by hand

  void advance_clock(Clock::duration step) {
    std::lock_guard lock(mutex);
    clock += step;
    woken = true;  // the I/O thread runs its timers at once
    changed.notify_all();
  }
  // Packets that ask about `type`; call with the lock held.
  std::size_t asks_for(const Name& type) const {
    return static_cast<std::size_t>(std::count_if(sent.begin(), sent.end(), [&](const auto& s) {
      return std::any_of(s.second.questions.begin(), s.second.questions.end(),
                         [&](const Question& q) { return same_name(q.name, type); });
    }));
  }

  void deliver(net::Datagram datagram) {
    std::lock_guard lock(mutex);
    inbox.push_back(std::move(datagram));
    changed.notify_all();
  }
  void change_interfaces(std::vector<net::NetworkInterface> now) {
    std::lock_guard lock(mutex);
    interfaces = std::move(now);
    ++interface_changes;
    changed.notify_all();
  }
  // Waits until `done` holds (under the lock) or the patience runs out.
  template <typename F>
  bool wait_until(F done) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, kPatience, [&] { return done(); });
  }
};

class FakeTransport final : public net::Transport {
 public:
  explicit FakeTransport(std::shared_ptr<Wire> wire) : wire_(std::move(wire)) {}
  ~FakeTransport() override {
    std::lock_guard lock(wire_->mutex);
    wire_->transport_gone = true;
    wire_->changed.notify_all();
  }
  bool has_family(net::Family family) const override { return family == net::Family::v4; }
  bool has_one_shot(net::Family family) const override { return family == net::Family::v4; }
  Result<Ok> join(const net::NetworkInterface& i) override {
    std::lock_guard lock(wire_->mutex);
    if (wire_->join_error) return make_error(*wire_->join_error);
    wire_->joined.push_back(i.index);
    return Ok{};
  }
  void leave(const net::NetworkInterface& i) override {
    std::lock_guard lock(wire_->mutex);
    wire_->left.push_back(i.index);
  }
  Result<Ok> send(std::span<const std::uint8_t> data, const net::Endpoint& destination,
                  const net::NetworkInterface& i) override {
    EXPECT_EQ(destination.port, net::kMdnsPort);
    EXPECT_EQ(destination.address, v4(224, 0, 0, 251));
    auto message = parse_message(data);
    EXPECT_TRUE(message.ok());
    std::lock_guard lock(wire_->mutex);
    if (wire_->send_error) {
      ++wire_->failed_sends;
      return make_error(*wire_->send_error);
    }
    if (message) wire_->sent.emplace_back(i.index, std::move(message.value()));
    wire_->changed.notify_all();
    return Ok{};
  }
  Result<Ok> send_one_shot(std::span<const std::uint8_t> data, const net::Endpoint& destination,
                           const net::NetworkInterface& i) override {
    EXPECT_EQ(destination.port, net::kMdnsPort);
    auto message = parse_message(data);
    EXPECT_TRUE(message.ok());
    std::lock_guard lock(wire_->mutex);
    if (message) wire_->sent_one_shot.emplace_back(i.index, std::move(message.value()));
    wire_->changed.notify_all();
    return Ok{};
  }
  net::TransportEvent wait(std::chrono::milliseconds timeout) override {
    std::unique_lock lock(wire_->mutex);
    wire_->changed.wait_for(lock, timeout, [&] {
      return !wire_->inbox.empty() || wire_->interface_changes > 0 || wire_->woken;
    });
    if (wire_->woken) {
      wire_->woken = false;
      return net::Woken{};
    }
    if (wire_->interface_changes > 0) {
      --wire_->interface_changes;
      return net::InterfacesChanged{};
    }
    if (wire_->inbox.empty()) return net::TimedOut{};
    net::TransportEvent event(std::in_place_type<net::Datagram>, std::move(wire_->inbox.front()));
    wire_->inbox.pop_front();
    return event;
  }
  void wake() override {
    std::lock_guard lock(wire_->mutex);
    wire_->woken = true;
    wire_->changed.notify_all();
  }

 private:
  std::shared_ptr<Wire> wire_;
};

}  // namespace nl::mdns::test_support
