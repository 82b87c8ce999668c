#include "platform/chan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace platform {
namespace {

using namespace std::chrono_literals;

TEST(Chan, DeliversInOrder) {
  Chan<int> ch(3);
  ch.Send(1);
  ch.Send(2);
  ch.Send(3);
  EXPECT_EQ(ch.Len(), 3u);
  EXPECT_EQ(ch.Recv(), 1);
  EXPECT_EQ(ch.TryRecv(), 2);
  EXPECT_EQ(ch.Recv(), 3);
  EXPECT_EQ(ch.TryRecv(), std::nullopt);
}

TEST(Chan, TrySendRefusesWhenFull) {
  Chan<int> ch(1);
  EXPECT_TRUE(ch.TrySend(1));
  EXPECT_FALSE(ch.TrySend(2));
  EXPECT_EQ(ch.Recv(), 1);
  EXPECT_EQ(ch.TryRecv(), std::nullopt);
}

TEST(Chan, SendWaitsWhileFull) {
  Chan<int> ch(2);
  ch.Send(1);
  ch.Send(2);
  std::atomic<bool> sent{false};
  std::thread t([&] {
    ch.Send(3);
    sent = true;
  });
  // Gives the thread time to block in Send. If it starts late, `sent` is still false and the check
  // passes, but proves less.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(sent);
  EXPECT_EQ(ch.Recv(), 1);
  t.join();
  EXPECT_TRUE(sent);
  EXPECT_EQ(ch.Recv(), 2);
  EXPECT_EQ(ch.Recv(), 3);
}

TEST(Chan, RecvWhileSendersWaitTakesWhatTheFullQueueHeldBack) {
  Chan<int> ch(2);
  EXPECT_EQ(ch.RecvWhileSendersWait(), std::nullopt);  // empty, and no one waits
  ch.Send(0);
  ch.Send(1);
  std::vector<std::thread> senders;
  for (int i = 2; i < 6; ++i) senders.emplace_back([&ch, i] { ch.Send(i); });
  std::this_thread::sleep_for(50ms);  // all four wait for room
  std::vector<int> got;
  while (auto v = ch.RecvWhileSendersWait()) got.push_back(*v);
  // Two items were queued and four were held by blocked senders, so draining must yield 2 + 4 = 6.
  EXPECT_EQ(got.size(), 6u);
  for (size_t i = got.size(); i < 6; ++i) got.push_back(ch.Recv());  // frees any left waiting
  for (auto& t : senders) t.join();
  // The order in which the four threads get room is not fixed, so the items are compared as a
  // sorted list.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<int>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(ch.Len(), 0u);
}

TEST(Chan, RecvWaitsForASender) {
  Chan<std::string> ch(1);
  std::thread t([&] {
    std::this_thread::sleep_for(20ms);
    ch.Send("x");
  });
  EXPECT_EQ(ch.Recv(), "x");
  t.join();
}

TEST(Select, WakesOnASendFromAnotherThread) {
  Chan<int> a(1), b(1);
  RecvCase<int> ca(a), cb(b);
  std::thread t([&] {
    std::this_thread::sleep_for(20ms);
    b.Send(7);
  });
  EXPECT_EQ(Select({&ca, &cb}), 1u);
  EXPECT_EQ(cb.value, 7);
  t.join();
  EXPECT_EQ(a.Len() + b.Len(), 0u);
}

TEST(Select, ChoosesUniformlyAmongReadyCases) {
  Chan<int> a(1), b(1), idle(1);
  RecvCase<int> ca(a), cb(b), ci(idle);
  int counts[3] = {0, 0, 0};
  constexpr int kRounds = 3000;
  for (int i = 0; i < kRounds; ++i) {
    // Refills the queue that the last round emptied, so that both are ready at each Select.
    if (a.Len() == 0) a.Send(0);
    if (b.Len() == 0) b.Send(1);
    ++counts[Select({&ca, &cb, &ci})];
  }
  EXPECT_EQ(counts[2], 0);
  // Each of the two ready queues is taken about half the time; the bounds are
  // more than ten standard deviations wide.
  EXPECT_GT(counts[0], kRounds * 35 / 100);
  EXPECT_GT(counts[1], kRounds * 35 / 100);
  // The case not chosen keeps its item.
  EXPECT_EQ(a.Len() + b.Len(), 1u);
}

TEST(Ticker, KeepsAtMostOneTickWaiting) {
  // Five periods pass before the first take; the period is long beside the
  // moment between the two takes, so that a busy machine does not slip the
  // next tick in between.
  PeriodicTicker ticker(50ms);
  std::this_thread::sleep_for(260ms);
  EXPECT_TRUE(ticker.TryTake());
  EXPECT_FALSE(ticker.TryTake());
  TickCase tick(ticker);
  Chan<int> never(1);
  RecvCase<int> cn(never);
  EXPECT_EQ(Select({&cn, &tick}), 1u);
}

}  // namespace
}  // namespace platform
