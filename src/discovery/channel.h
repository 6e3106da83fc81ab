// An unbounded first-in first-out channel: any number of senders, one receiver that never waits.
// The mutex inside is the only lock between the discovery workers and the session's owner.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>

#include "common/result.h"

namespace nl::discovery {

namespace detail {

template <typename T>
struct ChannelState {
  std::mutex mutex;
  std::deque<T> queue;
  std::size_t senders = 0;
  bool receiver_open = true;
};

}  // namespace detail

// Why a receive gave nothing: nothing waiting, or nothing waiting and no sender left.
enum class ReceiveStatus { empty, disconnected };

template <typename T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  Sender(const Sender& other) : Sender(other.state_) {}
  Sender(Sender&& other) noexcept = default;
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { reset(); }

  // Never waits. False when the receiver is gone; the value is then dropped.
  bool send(T value) {
    std::lock_guard lock(state_->mutex);
    if (!state_->receiver_open) return false;
    state_->queue.push_back(std::move(value));
    return true;
  }

  // Drops this sending end early; a reset or moved-from sender must not send.
  void reset() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      --state_->senders;
    }
    state_.reset();  // may free the mutex: only once it is unlocked
  }

 private:
  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <typename T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    close();
    state_ = std::move(other.state_);
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { close(); }

  // The oldest waiting value, without waiting for one.
  Result<T, ReceiveStatus> try_receive() {
    std::lock_guard lock(state_->mutex);
    if (state_->queue.empty()) {
      return state_->senders == 0 ? ReceiveStatus::disconnected : ReceiveStatus::empty;
    }
    T value = std::move(state_->queue.front());
    state_->queue.pop_front();
    return value;
  }

 private:
  void close() {
    if (!state_) return;
    std::deque<T> dropped;  // destroyed outside the lock
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_open = false;
      dropped.swap(state_->queue);
    }
    state_.reset();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto state = std::make_shared<detail::ChannelState<T>>();
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace nl::discovery
