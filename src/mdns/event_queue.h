// The queue behind an EventStream: filled by the client's I/O thread, drained by one consumer.
// Shared by both, so either side may go away first.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include "mdns/client.h"

namespace nl::mdns::detail {

template <typename T>
class EventQueue {
 public:
  // False once the queue is closed or its consumer has gone.
  bool push(T item) {
    std::lock_guard lock(mutex_);
    if (closed_ || abandoned_) return false;
    items_.push_back(std::move(item));
    ready_.notify_one();
    return true;
  }
  // No more events; the consumer still takes those queued.
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    ready_.notify_all();
  }
  // The consumer has gone: nothing more is kept.
  void abandon() {
    std::lock_guard lock(mutex_);
    abandoned_ = true;
    items_.clear();
  }
  bool abandoned() const {
    std::lock_guard lock(mutex_);
    return abandoned_;
  }
  std::optional<T> pop() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return !items_.empty() || closed_; });
    return take();
  }

 private:
  std::optional<T> take() {
    if (items_.empty()) return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    return item;
  }

  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<T> items_;
  bool closed_ = false;
  bool abandoned_ = false;
};

}  // namespace nl::mdns::detail
