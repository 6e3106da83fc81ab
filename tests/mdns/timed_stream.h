// An event stream read on a thread of its own, so that a test or a lab program can wait for the
// next event with a time limit and tell a stream that has ended from one that is only quiet.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "mdns/client.h"

namespace nl::mdns::test_support {

template <typename T>
class TimedStream {
 public:
  // The reader thread keeps the stream until it ends (the client shuts down or goes): detached, so
  // that dropping this early never waits for the client.
  explicit TimedStream(EventStream<T> stream) : state_(std::make_shared<State>()) {
    std::thread([state = state_, stream = std::move(stream)]() mutable {
      while (auto event = stream.receive()) state->push(std::move(*event));
      state->finish();
    }).detach();
  }

  // Waits for the next event; none once the stream has ended.
  std::optional<T> receive() {
    std::unique_lock lock(state_->mutex);
    state_->ready.wait(lock, [&] { return !state_->events.empty() || state_->finished; });
    return state_->take();
  }
  // Waits at most `timeout`; none on time-out or end (ended() tells which).
  std::optional<T> receive_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(state_->mutex);
    state_->ready.wait_for(lock, timeout,
                           [&] { return !state_->events.empty() || state_->finished; });
    return state_->take();
  }
  bool ended() const {
    std::lock_guard lock(state_->mutex);
    return state_->finished && state_->events.empty();
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<T> events;
    bool finished = false;

    void push(T event) {
      std::lock_guard lock(mutex);
      events.push_back(std::move(event));
      ready.notify_all();
    }
    void finish() {
      std::lock_guard lock(mutex);
      finished = true;
      ready.notify_all();
    }
    std::optional<T> take() {  // with the lock held
      if (events.empty()) return std::nullopt;
      T event = std::move(events.front());
      events.pop_front();
      return event;
    }
  };
  std::shared_ptr<State> state_;
};

// The stream a client call gave, read on a thread of its own; the error as it came.
template <typename T>
ClientResult<TimedStream<T>> timed(ClientResult<EventStream<T>> result) {
  if (!result) return result.error();
  return TimedStream<T>(std::move(result).value());
}

}  // namespace nl::mdns::test_support
