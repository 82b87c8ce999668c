/*
 * Checks that a wrapper can replace one operation of an environment while the others still reach
 * the real system. It also checks that the default random source fills a whole buffer, and that a
 * ticker made without a period can be driven by hand.
 */
#include "platform/env.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <set>
#include <string>

#include "platform/testing.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

// Fails every draw of random bytes and counts the runs it forwards.
class FaultyEnv : public EnvWrapper {
 public:
  FaultyEnv() : EnvWrapper(Env::Default()) {}
  Status RandomBytes(unsigned char*, size_t) override { return Fail("no entropy"); }
  Partial<std::string> Run(const std::vector<std::string>& argv,
                           const RunOptions& options) override {
    ++runs;
    // The qualified name reaches the forwarding version in the base class; a plain Run would call
    // this override again without end.
    return EnvWrapper::Run(argv, options);
  }
  std::atomic<int> runs{0};
};

TEST(Env, AWrapperReplacesOnePieceAndForwardsTheRest) {
  FaultyEnv env;
  unsigned char buf[4];
  auto drawn = env.RandomBytes(buf, sizeof buf);
  ASSERT_FALSE(drawn);
  EXPECT_EQ(drawn.error().Text(), "no entropy");

  auto run = env.Run({"/bin/echo", "hi"}, {});
  ASSERT_TRUE(run.status) << run.status.error().Text();
  EXPECT_EQ(run.value, "hi\n");
  EXPECT_EQ(env.runs.load(), 1);
  EXPECT_EQ(env.FileSystem(), NewOsFs());

  auto ticker = env.NewTicker(1ms);
  TickCase tick(*ticker);
  // With no other case in the list, this waits for the ticker's first tick.
  EXPECT_EQ(Select({&tick}), 0u);

  testing::ClockEnv clock([] { return FromUnix(1577836800); });
  EXPECT_EQ(UnixSeconds(clock.Now()), 1577836800);
}

TEST(Env, DefaultRandomBytesFillTheWholeBuffer) {
  // 4096 bytes all zero, or two draws alike, would mean the buffer was not filled.
  std::array<unsigned char, 4096> a{}, b{};
  ASSERT_TRUE(Env::Default()->RandomBytes(a.data(), a.size()));
  ASSERT_TRUE(Env::Default()->RandomBytes(b.data(), b.size()));
  EXPECT_NE(a, b);
  // With 4096 random bytes, each of the 256 values is expected 16 times, so nearly all should
  // appear; 200 leaves a wide margin.
  EXPECT_GT(std::set<unsigned char>(a.begin(), a.end()).size(), 200u);
}

TEST(Ticker, TicksFromOutsideKeepAtMostOneWaiting) {
  Ticker ticker;
  TickCase tick(ticker);
  Chan<int> never(1);
  RecvCase<int> none(never);
  EXPECT_FALSE(ticker.TryTake());
  ticker.Tick();
  ticker.Tick();
  // The two ticks have merged into one, and Select takes it, which leaves nothing for the TryTake
  // below.
  EXPECT_EQ(Select({&none, &tick}), 1u);
  EXPECT_FALSE(ticker.TryTake());
}

}  // namespace
}  // namespace platform
