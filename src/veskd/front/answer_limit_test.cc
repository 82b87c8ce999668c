#include "veskd/front/answer_limit.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace veskd {
namespace {

using std::chrono::seconds;
using Clock = AnswerLimiter::Clock;

TEST(AnswerLimitTest, Parse) {
  auto ten = ParseAnswerLimit("10/1m");
  ASSERT_TRUE(ten);
  EXPECT_EQ(ten->Count, 10);
  EXPECT_EQ(ten->Window, std::chrono::minutes(1));
  auto half = ParseAnswerLimit("3/1.5s");
  ASSERT_TRUE(half);
  EXPECT_EQ(half->Window, std::chrono::milliseconds(1500));

  for (const char* bad : {"", "10", "10/", "/1m", "0/1m", "-1/1m", "+3/1m", "x/1m", "10/0",
                          "10/-1s", "10/5", "10/1m/2"}) {
    EXPECT_FALSE(ParseAnswerLimit(bad)) << bad;
  }
}

TEST(AnswerLimitTest, KeyIsTheTeamOrElseThePeersHost) {
  EXPECT_EQ(AnswerLimitKey(true, "team0001", "127.0.0.1:5000"), "team team0001");
  // Two connections of one unregistered guesser share a key, whatever ID it sends.
  EXPECT_EQ(AnswerLimitKey(false, "made-up", "10.0.0.7:5000"),
            AnswerLimitKey(false, "other", "10.0.0.7:6001"));
  EXPECT_EQ(AnswerLimitKey(false, "", "[::1]:5000"), "peer [::1]");
  // A team ID cannot pass for a peer, or the other way round.
  EXPECT_NE(AnswerLimitKey(true, "10.0.0.7", "x:1"), AnswerLimitKey(false, "", "10.0.0.7:1"));
}

TEST(AnswerLimitTest, WindowsUpToAHundredYears) {
  // The longest window is accepted, and the limiter computes its waits
  // without overflow; one nanosecond more, or the longest a signed
  // nanosecond count holds, is refused with the flag's message.
  auto longest = ParseAnswerLimit("1/876000h");
  ASSERT_TRUE(longest);
  EXPECT_EQ(longest->Window, kMaxAnswerWindow);
  AnswerLimiter limiter(*longest);
  const auto now = Clock::now();
  ASSERT_TRUE(limiter.Take("a", now));
  EXPECT_EQ(limiter.Take("a", now).error(),
            std::chrono::duration_cast<seconds>(kMaxAnswerWindow).count());
  for (const char* bad : {"1/876000h1ns", "1/2562047h", "1/2562047h47m16.854775807s"}) {
    auto refused = ParseAnswerLimit(bad);
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error().Text(), fmt::format("answer limit \"{}\": the duration must be at "
                                                  "most 876000h", bad));
  }
  EXPECT_FALSE(ParseAnswerLimit("1/2562048h"));  // past the signed nanosecond count
}

TEST(AnswerLimitTest, SlidingWindowPerKey) {
  AnswerLimiter limiter({3, seconds(60)});
  const auto t0 = Clock::time_point() + std::chrono::hours(1);
  ASSERT_TRUE(limiter.Take("a", t0));
  ASSERT_TRUE(limiter.Take("a", t0 + seconds(10)));
  ASSERT_TRUE(limiter.Take("a", t0 + seconds(20)));
  // The third place uses the allowance up until the first one leaves the
  // window, at t0 + 60 s.
  EXPECT_EQ(limiter.Take("a", t0 + seconds(20)).error(), 40);
  EXPECT_EQ(limiter.Take("a", t0 + std::chrono::milliseconds(59001)).error(), 1);
  EXPECT_TRUE(limiter.Take("b", t0 + seconds(20)));
  // Then one more place closes it again until the second leaves.
  ASSERT_TRUE(limiter.Take("a", t0 + seconds(60)));
  EXPECT_EQ(limiter.Take("a", t0 + seconds(61)).error(), 9);
}

TEST(AnswerLimitTest, ReleasedPlacesComeFree) {
  AnswerLimiter limiter({2, seconds(60)});
  const auto t0 = Clock::time_point() + std::chrono::hours(1);
  auto first = limiter.Take("a", t0);
  auto second = limiter.Take("a", t0 + seconds(5));
  ASSERT_TRUE(first && second);
  EXPECT_FALSE(limiter.Take("a", t0 + seconds(6)));
  // The answer given the second place was right: only the first counts.
  limiter.Release(*second);
  auto third = limiter.Take("a", t0 + seconds(7));
  ASSERT_TRUE(third);
  EXPECT_EQ(limiter.Take("a", t0 + seconds(8)).error(), 52);
  // A place released after its window has passed is gone already.
  EXPECT_TRUE(limiter.Take("a", t0 + seconds(60)));
  limiter.Release(*first);
  EXPECT_EQ(limiter.Keys(t0 + seconds(60)), 1u);
}

// Check and count are one step: however many take places at once, no more
// than the allowance get one.
TEST(AnswerLimitTest, ParallelTakesNeverExceedTheAllowance) {
  AnswerLimiter limiter({3, std::chrono::hours(1)});
  std::atomic<int> taken{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        if (limiter.Take("team x", Clock::now())) ++taken;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(taken, 3);
}

TEST(AnswerLimitTest, KeysPastTheirWindowCostNothing) {
  AnswerLimiter limiter({2, seconds(60)});
  const auto t0 = Clock::time_point() + std::chrono::hours(1);
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(limiter.Take("team " + std::to_string(i), t0));
  EXPECT_EQ(limiter.Keys(t0 + seconds(59)), 1000u);
  ASSERT_TRUE(limiter.Take("late", t0 + seconds(70)));
  EXPECT_EQ(limiter.Keys(t0 + seconds(70)), 1u);
}

}  // namespace
}  // namespace veskd
