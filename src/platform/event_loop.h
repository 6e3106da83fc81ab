// The program's main-thread event loop: a start-up call, then program-defined events posted from
// any thread through cheap proxies, with one OS wake-up per batch of events and no idle polling.
// Windows: a hidden top-level window and a GetMessageW loop; Linux: a poll loop over an eventfd
// and any descriptors the program adds. What only one OS has is in its own header:
// platform/linux/event_loop.h (watching descriptors), platform/win32/event_loop.h (the window).
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "common/result.h"

namespace nl::platform {

namespace detail {

// The OS half of a loop: each implementation derives its own and makes it in create_native_loop.
class NativeLoop {
 public:
  virtual ~NativeLoop() = default;
  // Any thread, while the loop lives; false if the OS refused the wake-up.
  virtual bool wake() noexcept = 0;
  // Calls on_wake on this thread after each wake-up until an exit is requested.
  virtual Result<Ok> run(const std::function<void()>& on_wake) = 0;
  virtual void request_exit() noexcept = 0;
  virtual bool exit_requested() const noexcept = 0;
};
using NativeLoopPtr = std::unique_ptr<NativeLoop>;

Result<NativeLoopPtr> create_native_loop();

// Shared by a loop and its proxies; every member is guarded by `mutex`.
template <typename Event>
struct EventChannel {
  std::mutex mutex;
  std::deque<Event> queue;
  NativeLoop* loop = nullptr;  // null once the loop has ended: posts then fail
  std::size_t wake_ups = 0;
};

}  // namespace detail

// What `EventLoop<Event>::run` drives: `resumed()` once at start, then `handle(event)` per event.
template <typename Handler, typename Event>
concept EventLoopHandler = requires(Handler& handler, Event event) {
  handler.resumed();
  handler.handle(std::move(event));
};

// Posts events to a loop from any thread; copies share the loop's queue.
template <typename Event>
class EventLoopProxy {
 public:
  // Queues the event and wakes the loop if the queue was empty. False once the loop has ended
  // (run returned, or the loop was destroyed); the event is then dropped. Never blocks for long.
  bool post(Event event) const {
    std::lock_guard lock(channel_->mutex);
    if (channel_->loop == nullptr) return false;
    const bool was_empty = channel_->queue.empty();
    channel_->queue.push_back(std::move(event));
    if (!was_empty) return true;  // the loop is already woken for this batch
    // The loop cannot end while the lock is held, so the native loop is still alive here.
    if (!channel_->loop->wake()) {
      // Without a wake-up nothing would drain the queue, and later posts would not wake it.
      channel_->queue.pop_back();
      return false;
    }
    ++channel_->wake_ups;
    return true;
  }

 private:
  template <typename>
  friend class EventLoop;
  explicit EventLoopProxy(std::shared_ptr<detail::EventChannel<Event>> channel)
      : channel_(std::move(channel)) {}

  std::shared_ptr<detail::EventChannel<Event>> channel_;
};

// Owned by one thread, which creates it, runs it and destroys it (on Windows the hidden window
// belongs to that thread). Events reach the handler in post order.
template <typename Event>
class EventLoop {
 public:
  static Result<EventLoop> create() {
    auto native = detail::create_native_loop();
    if (!native) return native.error();
    auto channel = std::make_shared<detail::EventChannel<Event>>();
    channel->loop = native->get();
    return EventLoop(std::move(*native), std::move(channel));
  }

  EventLoop(EventLoop&&) noexcept = default;
  EventLoop& operator=(EventLoop&& other) noexcept {
    if (this != &other) {
      close();
      native_ = std::move(other.native_);
      channel_ = std::move(other.channel_);
      ran_ = other.ran_;
      draining_ = other.draining_;
    }
    return *this;
  }
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;
  ~EventLoop() { close(); }

  EventLoopProxy<Event> proxy() const { return EventLoopProxy<Event>(channel_); }

  // Calls handler.resumed(), then handler.handle(event) for each posted event (those posted
  // before run included) until request_exit. Sleeps while nothing is posted. Runs once: the loop
  // ends when it returns, and events still queued are dropped.
  template <typename Handler>
  requires EventLoopHandler<Handler, Event> Result<Ok> run(Handler& handler) {
    if (ran_) return make_error("the event loop has already run");
    ran_ = true;
    handler.resumed();
    Result<Ok> result = Ok{};
    if (!native_->exit_requested()) {
      result = native_->run([this, &handler] { drain(handler); });
    }
    close();
    return result;
  }

  // From the loop's thread (typically the handler): run returns once the current event is done.
  void request_exit() noexcept { native_->request_exit(); }

  // The OS half, for the calls that only one OS has (platform/<os>/event_loop.h).
  detail::NativeLoop& native() const noexcept { return *native_; }

 private:
  template <typename>
  friend struct EventLoopTestAccess;  // counts the wake-ups (tests/platform/event_loop_test.cpp)

  EventLoop(detail::NativeLoopPtr native, std::shared_ptr<detail::EventChannel<Event>> channel)
      : native_(std::move(native)), channel_(std::move(channel)) {}

  // One wake-up's work: everything queued, in order. A nested call (a handler running a modal
  // message loop) returns at once; the outer call picks up what arrived meanwhile.
  template <typename Handler>
  void drain(Handler& handler) {
    if (draining_) return;
    draining_ = true;
    while (!native_->exit_requested()) {
      std::deque<Event> batch;
      {
        std::lock_guard lock(channel_->mutex);
        if (channel_->queue.empty()) break;
        batch.swap(channel_->queue);
      }
      for (Event& event : batch) {
        handler.handle(std::move(event));
        if (native_->exit_requested()) break;
      }
    }
    draining_ = false;
  }

  // Makes every later post fail; the native loop stays until destruction for its window's users.
  void close() noexcept {
    if (!channel_) return;
    std::deque<Event> dropped;  // destroyed outside the lock
    std::lock_guard lock(channel_->mutex);
    channel_->loop = nullptr;
    dropped.swap(channel_->queue);
  }

  detail::NativeLoopPtr native_;
  std::shared_ptr<detail::EventChannel<Event>> channel_;
  bool ran_ = false;
  bool draining_ = false;
};

}  // namespace nl::platform
