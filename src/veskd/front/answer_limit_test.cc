#include "veskd/front/answer_limit.h"

#include <gtest/gtest.h>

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

TEST(AnswerLimitTest, SlidingWindowPerKey) {
  AnswerLimiter limiter({3, seconds(60)});
  const auto t0 = Clock::time_point() + std::chrono::hours(1);
  limiter.RecordWrong("a", t0);
  limiter.RecordWrong("a", t0 + seconds(10));
  EXPECT_FALSE(limiter.RetryAfter("a", t0 + seconds(10)));
  limiter.RecordWrong("a", t0 + seconds(20));
  // The third wrong answer uses the allowance up until the first one leaves
  // the window, at t0 + 60 s.
  EXPECT_EQ(limiter.RetryAfter("a", t0 + seconds(20)), 40);
  EXPECT_EQ(limiter.RetryAfter("a", t0 + std::chrono::milliseconds(59001)), 1);
  EXPECT_FALSE(limiter.RetryAfter("b", t0 + seconds(20)));
  EXPECT_FALSE(limiter.RetryAfter("a", t0 + seconds(60)));
  // Then one more wrong answer closes it again until the second leaves.
  limiter.RecordWrong("a", t0 + seconds(60));
  EXPECT_EQ(limiter.RetryAfter("a", t0 + seconds(61)), 9);

  // Answers judged at once while under the limit may overshoot it; the
  // wait runs from the newest Count of them.
  for (int i = 0; i < 5; ++i) limiter.RecordWrong("c", t0 + seconds(i));
  EXPECT_EQ(limiter.RetryAfter("c", t0 + seconds(4)), 58);
}

TEST(AnswerLimitTest, KeysPastTheirWindowCostNothing) {
  AnswerLimiter limiter({2, seconds(60)});
  const auto t0 = Clock::time_point() + std::chrono::hours(1);
  for (int i = 0; i < 1000; ++i) limiter.RecordWrong("team " + std::to_string(i), t0);
  EXPECT_EQ(limiter.Keys(t0 + seconds(59)), 1000u);
  limiter.RecordWrong("late", t0 + seconds(70));
  EXPECT_EQ(limiter.Keys(t0 + seconds(70)), 1u);
}

}  // namespace
}  // namespace veskd
