#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "veskd/state/testutil.h"

namespace veskd {
namespace {

using namespace std::chrono_literals;
using testutil::StateTest;
using testutil::WaitFor;

TEST_F(StateTest, MaintainLaysOutTheDirectoryAtOnce) {
  StateTesting::Loop loop(*state, 1h);
  EXPECT_TRUE(WaitFor([&] { return Exists("points.log"); }));
}

TEST_F(StateTest, AnAwardIsMergedWithoutWaitingForATick) {
  Initialize();
  Register("t");
  StateTesting::Loop loop(*state, 1h);
  ASSERT_TRUE(state->AwardPoints("t", "web", 10));
  EXPECT_TRUE(WaitFor([&] { return Read("points.log") == "1577836800 t web 10\n"; }));
}

TEST_F(StateTest, TicksRefreshAnIdleStore) {
  Initialize();
  StateTesting::Loop loop(*state, 5ms);
  std::filesystem::remove(P("enabled"));
  EXPECT_TRUE(WaitFor([&] { return !state->Enabled(); }));
  Write("enabled", "");
  EXPECT_TRUE(WaitFor([&] { return state->Enabled(); }));
}

TEST_F(StateTest, EventsAreWrittenWithTheTimeOfWriting) {
  Initialize();
  state->LogEvent("GOOD  t web 10");
  state->LogEvent("two\nlines");
  // Handed over at kStart, written once the loop runs.
  now = kStart + 60;
  {
    StateTesting::Loop loop(*state, 1h);
    ASSERT_TRUE(WaitFor([&] { return StateTesting::PendingEvents(*state) == 0; }));
  }
  EXPECT_EQ(Read("event.log"), "1577836860 GOOD  t web 10\n1577836860 two\nlines\n");
}

TEST_F(StateTest, AFullEventQueueMakesTheSenderWait) {
  Initialize();
  for (int i = 0; i < 80; ++i) state->LogEvent(std::to_string(i));
  std::atomic<bool> handed{false};
  std::thread late([&] {
    state->LogEvent("80");
    handed = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(handed);
  {
    StateTesting::Loop loop(*state, 1h);
    late.join();
    ASSERT_TRUE(WaitFor([&] { return StateTesting::PendingEvents(*state) == 0; }));
  }
  std::string want;
  for (int i = 0; i <= 80; ++i) want += "1577836800 " + std::to_string(i) + "\n";
  EXPECT_EQ(Read("event.log"), want);
}

TEST_F(StateTest, AFullRefreshQueueMakesTheAwardWait) {
  Initialize();
  Register("t");
  for (int i = 1; i <= 5; ++i) ASSERT_TRUE(state->AwardPoints("t", "web", i));
  std::atomic<bool> done{false};
  std::thread sixth([&] {
    EXPECT_TRUE(state->AwardPoints("t", "web", 6));
    done = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(done);
  // The sixth award is already in the queue; only its signal waits.
  EXPECT_EQ(Entries("points.new").size(), 6u);
  StateTesting::Loop loop(*state, 1h);
  sixth.join();
  EXPECT_TRUE(WaitFor([&] { return state->PointsLog().size() == 6; }));
}

}  // namespace
}  // namespace veskd
