/*
 * Checks what the two ends of a channel learn about each other: try_receive tells an empty channel
 * from one whose senders are gone, and send fails once the receiver is destroyed. The threaded
 * test uses that disconnected status as its stop signal, after the waiting values have been read.
 */
#include "discovery/channel.h"

#include <gtest/gtest.h>

#include <thread>
#include <utility>
#include <vector>

namespace nl::discovery {
namespace {

TEST(ReportChannel, TellsEmptyFromDisconnected) {
  auto [sender, receiver] = make_channel<int>();
  EXPECT_EQ(receiver.try_receive().error(), ReceiveStatus::empty);
  ASSERT_TRUE(sender.send(1));
  Sender<int> copy = sender;
  sender.reset();
  // A remaining sender keeps the channel connected; waiting values come out before the end.
  EXPECT_EQ(receiver.try_receive().value(), 1);
  EXPECT_EQ(receiver.try_receive().error(), ReceiveStatus::empty);
  ASSERT_TRUE(copy.send(2));
  copy.reset();
  EXPECT_EQ(receiver.try_receive().value(), 2);
  EXPECT_EQ(receiver.try_receive().error(), ReceiveStatus::disconnected);
}

TEST(ReportChannel, SendFailsOnlyOnceTheReceiverIsGone) {
  auto channel = make_channel<int>();
  Sender<int> sender = std::move(channel.first);
  ASSERT_TRUE(sender.send(1));
  { auto dropped = std::move(channel.second); }
  EXPECT_FALSE(sender.send(2));
}

// Senders on their own threads: nothing lost, each sender's values in its own order.
TEST(ReportChannel, KeepsEachSendersOrderAcrossThreads) {
  constexpr int kSenders = 4;
  constexpr int kValues = 2000;
  auto [sender, receiver] = make_channel<std::pair<int, int>>();
  std::vector<std::thread> threads;
  for (int s = 0; s < kSenders; ++s) {
    threads.emplace_back([s, own = sender]() mutable {
      for (int v = 0; v < kValues; ++v) own.send({s, v});
    });
  }
  // The workers hold their own copies. While this original lived, the channel would not report
  // disconnected and the loop below would not end.
  sender.reset();
  std::vector<int> next(kSenders, 0);
  int received = 0;
  for (;;) {
    auto value = receiver.try_receive();
    if (!value) {
      if (value.error() == ReceiveStatus::disconnected) break;
      std::this_thread::yield();
      continue;
    }
    auto [s, v] = value.value();
    // next[s] is the value due from sender s; values of different senders may interleave freely.
    EXPECT_EQ(v, next[static_cast<std::size_t>(s)]++);
    ++received;
  }
  for (auto& thread : threads) thread.join();
  // Catches values missing at the end of a sender's run, which the order check cannot see.
  EXPECT_EQ(received, kSenders * kValues);
}

}  // namespace
}  // namespace nl::discovery
