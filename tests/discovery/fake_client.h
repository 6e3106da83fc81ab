// A scripted mDNS client for session tests: events are pushed by the test, shutdown ends them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "discovery/browse_client.h"

namespace nl::discovery::testing {

// Events waiting for one source; ends after close() once drained. Knows when its reader is gone.
template <typename T>
class FakeStream {
 public:
  void push(T event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
    changed_.notify_all();
  }
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }
  std::optional<T> receive() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return closed_ || !events_.empty(); });
    if (events_.empty()) return std::nullopt;
    T event = std::move(events_.front());
    events_.pop_front();
    return event;
  }
  void reader_gone() {
    std::lock_guard lock(mutex_);
    reader_alive_ = false;
    changed_.notify_all();
  }
  // True when the reader (a worker) let go of its source within the time given.
  bool wait_reader_gone(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return !reader_alive_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<T> events_;
  bool closed_ = false;
  bool reader_alive_ = true;
};

template <typename T>
class FakeSource final : public EventSource<T> {
 public:
  explicit FakeSource(std::shared_ptr<FakeStream<T>> stream) : stream_(std::move(stream)) {}
  ~FakeSource() override { stream_->reader_gone(); }
  std::optional<T> receive() override { return stream_->receive(); }

 private:
  std::shared_ptr<FakeStream<T>> stream_;
};

class FakeClient final : public BrowseClient {
 public:
  std::shared_ptr<FakeStream<mdns::BrowseEvent>> http =
      std::make_shared<FakeStream<mdns::BrowseEvent>>();
  std::shared_ptr<FakeStream<mdns::BrowseEvent>> https =
      std::make_shared<FakeStream<mdns::BrowseEvent>>();
  std::shared_ptr<FakeStream<mdns::ClientEvent>> events =
      std::make_shared<FakeStream<mdns::ClientEvent>>();

  std::optional<std::string> http_browse_error;
  std::optional<std::string> https_browse_error;
  std::optional<std::string> monitor_error;
  bool shutdown_ends_streams = true;  // false: a client that takes its time to stop
  std::atomic<int> shutdowns = 0;
  // What reconfirm() and reconfirm_all() were given, in order; "*" for every instance. Called on
  // the owner's thread only.
  std::vector<std::vector<std::string>> reconfirmations;

  Result<BrowseEvents> browse(std::string_view service_type) override {
    const bool is_http = service_type == "_http._tcp.local.";
    const auto& error = is_http ? http_browse_error : https_browse_error;
    if (error) return make_error(*error);
    return BrowseEvents(std::make_unique<FakeSource<mdns::BrowseEvent>>(is_http ? http : https));
  }
  Result<ClientEvents> monitor() override {
    if (monitor_error) return make_error(*monitor_error);
    return ClientEvents(std::make_unique<FakeSource<mdns::ClientEvent>>(events));
  }
  void reconfirm(std::vector<std::string> full_names) override {
    reconfirmations.push_back(std::move(full_names));
  }
  void reconfirm_all() override { reconfirmations.push_back({"*"}); }
  void shutdown() override {
    ++shutdowns;
    if (shutdown_ends_streams) end_streams();
  }
  void end_streams() {
    http->close();
    https->close();
    events->close();
  }
};

}  // namespace nl::discovery::testing
