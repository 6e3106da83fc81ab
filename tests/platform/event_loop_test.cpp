/*
 * Drives an event loop through its public calls: proxies post events from the test thread,
 * producer threads or the handler itself, and run hands them to a handler's handle after one call
 * to resumed. The tests create a loop, take a proxy, fill in a handler and then run; since nothing
 * else stops a run here, some callback or window message must end it or the test would hang. Most
 * checks compare what the handler recorded with the expected order, and some also count wake-ups.
 * Platform sections cover window messages on Windows and watched descriptors on Linux.
 */
#include "platform/event_loop.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include "platform/win32/event_loop.h"
#else
#include <poll.h>
#include <unistd.h>

#include "platform/linux/event_loop.h"
#endif

namespace nl::platform {

// How many posts have woken the loop: one per batch, however many events the batch holds.
template <typename Event>
struct EventLoopTestAccess {
  static std::size_t wake_ups(const EventLoop<Event>& loop) {
    // The count sits in the channel beside its mutex, so it is read under that lock.
    std::lock_guard lock(loop.channel_->mutex);
    return loop.channel_->wake_ups;
  }
};

namespace {

// Deduces the event type from the loop, so tests need not spell out the access struct.
template <typename Event>
std::size_t wake_ups(const EventLoop<Event>& loop) {
  return EventLoopTestAccess<Event>::wake_ups(loop);
}

using ::testing::ElementsAre;

struct Posted {
  int source = 0;
  int sequence = 0;
};
using Loop = EventLoop<Posted>;

// Records what the loop delivers, as "resumed" and "source:sequence"; `on_event` may end the loop.
struct Recorder {
  // The loop is kept by pointer so that a hook can end it through the recorder it is given; the
  // loop must outlive the run.
  explicit Recorder(Loop& owner) : loop(&owner) {}
  Loop* loop;
  std::vector<std::string> seen;
  // Both hooks are optional. An empty one is skipped, so a recorder without hooks never ends its
  // loop.
  std::function<void(Recorder&, const Posted&)> on_event;
  std::function<void(Recorder&)> on_resumed;

  void resumed() {
    seen.push_back("resumed");
    if (on_resumed) on_resumed(*this);
  }
  void handle(Posted event) {
    // Recorded before the hook runs, so the event that asks to exit is itself in the list: {0, 1}
    // shows as "0:1".
    seen.push_back(std::to_string(event.source) + ":" + std::to_string(event.sequence));
    if (on_event) on_event(*this, event);
  }
};

Loop make_loop() {
  auto loop = Loop::create();
  // ASSERT macros return without a value and so cannot be used in a function that returns a Loop;
  // the failure is added instead.
  if (!loop) ADD_FAILURE() << loop.error().message;
  return std::move(loop).value();
}

TEST(EventLoopTest, EventsPostedBeforeRunComeAfterResumedInOrderWithOneWakeUp) {
  Loop loop = make_loop();
  // More than a Windows thread message queue holds: one message per event would fail here.
  constexpr int kEvents = 20'000;
  auto proxy = loop.proxy();
  for (int i = 0; i < kEvents; ++i) ASSERT_TRUE(proxy.post({0, i}));
  // Only the first post finds the queue empty and wakes the loop; the other 19,999 join the same
  // batch.
  EXPECT_EQ(wake_ups(loop), 1u);

  Recorder recorder(loop);
  int expected = 0;
  recorder.on_event = [&](Recorder& self, const Posted& event) {
    // The check and the increment go together, so a lost, repeated or swapped event fails at the
    // place where it happens.
    EXPECT_EQ(event.sequence, expected++);
    if (event.sequence == kEvents - 1) self.loop->request_exit();
  };
  ASSERT_TRUE(loop.run(recorder).ok());
  // One entry for resumed and one for each event, 20,001 in all.
  ASSERT_EQ(recorder.seen.size(), kEvents + 1u);
  EXPECT_EQ(recorder.seen.front(), "resumed");
  EXPECT_EQ(recorder.seen.back(), "0:19999");
  // Delivering the batch adds no wake-up of its own.
  EXPECT_EQ(wake_ups(loop), 1u);
}

// Three events are queued before each run. Asking to exit at sequence 1 still leaves 0:2
// undelivered, though it was in the same batch; asking in resumed delivers none of them.
TEST(EventLoopTest, RequestExitEndsRunAfterTheCurrentEvent) {
  struct Case {
    const char* name;
    std::optional<int> exit_at;  // the sequence that asks to exit; none: exit in resumed
    std::vector<std::string> seen;
  };
  const Case cases[] = {
      {"in resumed", std::nullopt, {"resumed"}},
      {"at the first", 0, {"resumed", "0:0"}},
      {"in the middle of a batch", 1, {"resumed", "0:0", "0:1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Loop loop = make_loop();
    auto proxy = loop.proxy();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(proxy.post({0, i}));
    Recorder recorder(loop);
    if (c.exit_at) {
      recorder.on_event = [&](Recorder& self, const Posted& event) {
        if (event.sequence == *c.exit_at) self.loop->request_exit();
      };
    } else {
      recorder.on_resumed = [](Recorder& self) { self.loop->request_exit(); };
    }
    ASSERT_TRUE(loop.run(recorder).ok());
    EXPECT_EQ(recorder.seen, c.seen);
    // The loop has ended: posts fail, and it does not run again.
    EXPECT_FALSE(proxy.post({0, 9}));
    EXPECT_FALSE(loop.run(recorder).ok());
    // The refused second run must not reach the handler: even a second "resumed" would show here.
    EXPECT_EQ(recorder.seen, c.seen);
  }
}

// Each event posts the next from inside handle: resumed posts 0, 0 posts 1, 1 posts 2, and 2 ends
// the run. The posts are made on the loop's own thread while it is delivering.
TEST(EventLoopTest, EventsPostedByTheHandlerAreDeliveredInTheSameRun) {
  Loop loop = make_loop();
  auto proxy = loop.proxy();
  Recorder recorder(loop);
  recorder.on_resumed = [&](Recorder&) { EXPECT_TRUE(proxy.post({0, 0})); };
  recorder.on_event = [&](Recorder& self, const Posted& event) {
    if (event.sequence < 2) {
      EXPECT_TRUE(proxy.post({0, event.sequence + 1}));
    } else {
      self.loop->request_exit();
    }
  };
  ASSERT_TRUE(loop.run(recorder).ok());
  EXPECT_THAT(recorder.seen, ElementsAre("resumed", "0:0", "0:1", "0:2"));
}

TEST(EventLoopTest, PostsFromManyThreadsArriveCompleteAndInOrderPerThread) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 10'000;
  constexpr std::size_t kTotal = std::size_t{kThreads} * kPerThread;
  Loop loop = make_loop();

  // Counts instead of recording text for 80,000 events. handle runs on the loop's thread only, so
  // the fields need no lock.
  struct Counter {
    explicit Counter(Loop& owner) : loop(&owner) {}
    Loop* loop;
    std::vector<int> next = std::vector<int>(kThreads, 0);
    std::size_t received = 0;
    bool resumed_first = false;
    int out_of_order = 0;
    // Stays false if resumed is never called, and turns out false if an event came first.
    void resumed() { resumed_first = received == 0; }
    void handle(Posted event) {
      if (event.sequence != next[event.source]) ++out_of_order;
      // Resynchronises after a gap so that it counts once: 0, 1, 3, 4 gives one out-of-order
      // event, at 3.
      next[event.source] = event.sequence + 1;
      if (++received == kTotal) loop->request_exit();
    }
  } counter(loop);

  std::atomic<int> refused{0};
  std::vector<std::thread> producers;
  for (int source = 0; source < kThreads; ++source) {
    // Each thread owns its proxy and its source number; only the atomic counter is shared.
    producers.emplace_back([proxy = loop.proxy(), source, &refused] {
      for (int i = 0; i < kPerThread; ++i) {
        if (!proxy.post({source, i})) ++refused;
      }
    });
  }
  const auto result = loop.run(counter);
  // Joined before any ASSERT, which could return early and destroy joinable threads, ending the
  // process.
  for (std::thread& producer : producers) producer.join();

  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_EQ(refused.load(), 0);
  EXPECT_TRUE(counter.resumed_first);
  EXPECT_EQ(counter.received, kTotal);
  EXPECT_EQ(counter.out_of_order, 0);
  EXPECT_EQ(counter.next, std::vector<int>(kThreads, kPerThread));
  // Posts into a non-empty queue do not wake the loop again.
  EXPECT_GE(wake_ups(loop), 1u);
  // The number depends on thread timing, so only a loose bound is checked: fewer than 40,000
  // wake-ups for 80,000 events.
  EXPECT_LT(wake_ups(loop), kTotal / 2);
  RecordProperty("wake_ups", std::to_string(wake_ups(loop)));
}

TEST(EventLoopTest, PostFailsOnceTheLoopHasEndedEvenWhilePostingConcurrently) {
  std::optional<Loop> loop = make_loop();
  auto proxy = loop->proxy();
  // Keeps posting until refused: it stops only if the end of run is seen from another thread.
  std::thread producer([copy = proxy] {
    // The loop condition does the posting, so the body is empty.
    for (int i = 0; copy.post({1, i}); ++i) {
    }
  });
  struct ExitAfter {
    Loop* loop;
    int left;
    void resumed() {}
    void handle(Posted) {
      // The thousandth event ends the run while the producer is still posting.
      if (--left == 0) loop->request_exit();
    }
  } handler{&*loop, 1000};
  ASSERT_TRUE(loop->run(handler).ok());
  // Returns only once a post has been refused; if posts kept succeeding after the run, the test
  // would hang here.
  producer.join();
  EXPECT_FALSE(proxy.post({0, 0}));

  // A loop destroyed without running refuses posts as well.
  std::optional<Loop> unused = make_loop();
  auto orphan = unused->proxy();
  // Accepted while the loop exists, so the refusal below comes from its destruction.
  ASSERT_TRUE(orphan.post({0, 0}));
  unused.reset();
  EXPECT_FALSE(orphan.post({0, 1}));
  // The proxy outlives its loop and must still answer, with a refusal.
  loop.reset();
  EXPECT_FALSE(proxy.post({0, 1}));
}

TEST(EventLoopTest, TwoLoopsAtOnceKeepTheirEventsApart) {
  Loop first = make_loop();
  Loop second = make_loop();
  ASSERT_TRUE(first.proxy().post({1, 0}));
  ASSERT_TRUE(second.proxy().post({2, 0}));
  Recorder first_seen(first), second_seen(second);
  // Both recorders share one hook; it ends the right loop because it goes through the recorder
  // passed in.
  first_seen.on_event =
      second_seen.on_event = [](Recorder& self, const Posted&) { self.loop->request_exit(); };
  ASSERT_TRUE(first.run(first_seen).ok());
  ASSERT_TRUE(second.run(second_seen).ok());
  EXPECT_THAT(first_seen.seen, ElementsAre("resumed", "1:0"));
  EXPECT_THAT(second_seen.seen, ElementsAre("resumed", "2:0"));
}

#ifdef _WIN32

TEST(EventLoopWin32Test, WindowIsHiddenAndTopLevel) {
  Loop loop = make_loop();
  const auto hwnd = native_window(loop);
  ASSERT_TRUE(::IsWindow(hwnd));
  EXPECT_FALSE(::IsWindowVisible(hwnd));
  // A message-only window's parent is HWND_MESSAGE, not the desktop.
  EXPECT_EQ(::GetAncestor(hwnd, GA_PARENT), ::GetDesktopWindow());
}

// WM_CLOSE, posted (taskkill without /f) or sent from another thread (an installer), ends the run
// like a quit and keeps the window; the loop's thread is left without a stray quit message.
TEST(EventLoopWin32Test, CloseMessageEndsTheRunAndKeepsTheWindow) {
  for (const bool sent : {false, true}) {
    SCOPED_TRACE(sent ? "sent" : "posted");
    Loop loop = make_loop();
    const auto hwnd = native_window(loop);
    Recorder recorder(loop);
    std::thread sender;
    recorder.on_resumed = [&](Recorder&) {
      if (!sent) {
        ::PostMessageW(hwnd, WM_CLOSE, 0, 0);
        return;
      }
      // SendMessageW waits until the window's thread has handled the message, so it runs on its
      // own thread while the loop goes on.
      sender = std::thread([hwnd] { ::SendMessageW(hwnd, WM_CLOSE, 0, 0); });
    };
    EXPECT_TRUE(loop.run(recorder).ok());
    if (sender.joinable()) sender.join();
    EXPECT_TRUE(::IsWindow(hwnd));
    EXPECT_THAT(recorder.seen, ElementsAre("resumed"));
  }
  // A loop run afterwards on this thread runs until it is asked to end.
  Loop loop = make_loop();
  Recorder recorder(loop);
  // A quit message left in the thread's queue would end this run before 1:0 is delivered.
  recorder.on_event = [](Recorder& self, const Posted&) { self.loop->request_exit(); };
  ASSERT_TRUE(loop.proxy().post({1, 0}));
  EXPECT_TRUE(loop.run(recorder).ok());
  EXPECT_THAT(recorder.seen, ElementsAre("resumed", "1:0"));
}

// Another window of the loop's thread, as the tray's will be: its messages still reach it.
TEST(EventLoopWin32Test, MessagesForOtherWindowsOfTheThreadAreDispatched) {
  Loop loop = make_loop();
  constexpr UINT kPing = WM_APP + 7;
  // handle does nothing, so the run can end only through the other window's procedure.
  struct Handler {
    HWND other = nullptr;
    void resumed() { ::PostMessageW(other, kPing, 0, 0); }
    void handle(Posted) {}
  } handler;

  WNDCLASSEXW class_info{};
  class_info.cbSize = sizeof(class_info);
  class_info.hInstance = ::GetModuleHandleW(nullptr);
  class_info.lpszClassName = L"NetlanternEventLoopTestWindow";
  // A window procedure cannot capture, so the loop is reached through the window's user data. That
  // is set only after creation; messages sent during creation take the default path and do not
  // touch it.
  class_info.lpfnWndProc = [](HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) -> LRESULT {
    if (message == kPing) {
      reinterpret_cast<Loop*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA))->request_exit();
      return 0;
    }
    return ::DefWindowProcW(hwnd, message, wparam, lparam);
  };
  ASSERT_NE(::RegisterClassExW(&class_info), 0);
  handler.other = ::CreateWindowExW(0, class_info.lpszClassName, L"", WS_POPUP, 0, 0, 0, 0, nullptr,
                                    nullptr, class_info.hInstance, nullptr);
  ASSERT_NE(handler.other, nullptr);
  ::SetWindowLongPtrW(handler.other, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&loop));

  EXPECT_TRUE(loop.run(handler).ok());
  ::DestroyWindow(handler.other);
  ::UnregisterClassW(class_info.lpszClassName, class_info.hInstance);
}

#else

// Traced through: resumed writes a; the callback reads it and writes b; the callback reads b,
// unwatches, posts, and writes c. The posted event ends the run with c still in the pipe.
TEST(EventLoopLinuxTest, WatchedDescriptorCallsBackOnTheLoopThreadUntilUnwatched) {
  Loop loop = make_loop();
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);

  std::vector<char> read_bytes;
  // Filled in after watch_fd returns but before the run, so the callback, which holds it by
  // reference, finds the real value when it unwatches itself.
  std::uint64_t watch = 0;
  struct Handler {
    Loop* loop;
    int write_end;
    void resumed() { ASSERT_EQ(::write(write_end, "a", 1), 1); }
    void handle(Posted) { loop->request_exit(); }
  } handler{&loop, pipe_ends[1]};
  auto proxy = loop.proxy();
  auto watched = watch_fd(loop, pipe_ends[0], POLLIN, [&](short revents) {
    EXPECT_TRUE(revents & POLLIN);
    char byte = 0;
    ASSERT_EQ(::read(pipe_ends[0], &byte, 1), 1);
    read_bytes.push_back(byte);
    if (read_bytes.size() == 1) {
      // A second byte stays unread once unwatched; a post then ends the loop.
      ASSERT_EQ(::write(pipe_ends[1], "b", 1), 1);
    } else {
      unwatch_fd(loop, watch);
      EXPECT_TRUE(proxy.post({}));
      ASSERT_EQ(::write(pipe_ends[1], "c", 1), 1);
    }
  });
  ASSERT_TRUE(watched.ok());
  watch = *watched;
  // A negative descriptor is refused at registration.
  EXPECT_FALSE(watch_fd(loop, -1, POLLIN, [](short) {}).ok());

  ASSERT_TRUE(loop.run(handler).ok());
  EXPECT_EQ(read_bytes, (std::vector<char>{'a', 'b'}));
  ::close(pipe_ends[0]);
  ::close(pipe_ends[1]);
}

#endif

}  // namespace
}  // namespace nl::platform
