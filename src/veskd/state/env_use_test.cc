// The store meets the system only through its Env: its threads start there
// and the time a refresh took is read from the Env's monotonic clock.
#include <gtest/gtest.h>

#include <atomic>

#include "veskd/state/testutil.h"

namespace veskd {
namespace {

using namespace std::chrono_literals;

// Counts the threads it starts; its monotonic clock moves 3 s at each reading.
class CountingEnv : public platform::EnvWrapper {
 public:
  CountingEnv() : EnvWrapper(platform::Env::Default()) {}
  platform::Time Now() override { return platform::FromUnix(1577836800); }
  platform::MonoTime NowMonotonic() override {
    return platform::MonoTime(3s * readings.fetch_add(1));
  }
  std::thread StartThread(std::function<void()> fn) override {
    ++threads;
    return EnvWrapper::StartThread(std::move(fn));
  }
  std::atomic<int> threads{0};
  std::atomic<int> readings{0};
};

TEST(StateEnvTest, ThreadsAndRefreshTimesComeFromTheEnv) {
  testutil::LogCapture log;
  testutil::TempDir dir;
  CountingEnv env;
  auto state = NewState(platform::NewBasePathFs(platform::NewOsFs(), dir.Path()), &env);
  std::vector<platform::Duration> took;
  state->SetRefreshObserver([&](platform::Duration d) { took.push_back(d); });
  StateTesting::Refresh(*state);
  EXPECT_EQ(took, std::vector<platform::Duration>{3s});
  EXPECT_EQ(env.threads.load(), 0);  // nothing handed behind yet

  testutil::WriteText(dir / "teamids.txt", "t\n");
  ASSERT_TRUE(state->SetTeamName("t", "Team"));
  ASSERT_TRUE(state->AwardPoints("t", "web", 1));
  StateTesting::Refresh(*state);
  EXPECT_EQ(took.back(), 3s);
  EXPECT_EQ(testutil::ReadText(dir / "points.log"), "1577836800 t web 1\n");
  // The flush behind the merge: its own thread and the removers.
  EXPECT_GT(env.threads.load(), 1);
  const int started = env.threads.load();
  ASSERT_TRUE(state->AwardPoints("t", "web", 2));
  StateTesting::Refresh(*state);
  EXPECT_EQ(env.threads.load(), started);  // started once, kept
}

}  // namespace
}  // namespace veskd
