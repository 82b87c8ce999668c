// A machine that loses power at any moment while the store awards and merges
// loses no acknowledged award and merges none twice: the file system keeps
// only what was flushed (platform/crash_testing.h), and a store started
// again over what is left finds every acknowledged award.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "platform/crash_testing.h"
#include "veskd/state/testutil.h"

namespace veskd {
namespace {

struct Outcome {
  std::set<int64_t> acked;
  std::map<int64_t, int> merged;  // points value → well-formed lines
  size_t malformed = 0;
  uint64_t changes = 0;  // made through the crash view before it stopped
};

constexpr int64_t kAwards = 12;

// Awards and merges over a crash view that stops after `stop` changes (none
// without), drops what was not flushed, and merges again with a fresh store.
Outcome RunUntilPowerLoss(std::optional<uint64_t> stop, std::mt19937* torn) {
  testutil::TempDir dir;
  testutil::LogCapture quiet;
  platform::testing::ClockEnv env([] { return platform::FromUnix(1577836800); });
  {
    auto state = NewState(platform::NewBasePathFs(platform::NewOsFs(), dir.Path()), &env);
    StateTesting::Refresh(*state);
    testutil::WriteText(dir / "teamids.txt", "t\n");
    EXPECT_TRUE(state->SetTeamName("t", "Team"));
  }
  auto crash = std::make_shared<platform::testing::CrashFs>(
      platform::NewBasePathFs(platform::NewOsFs(), dir.Path()));
  Outcome out;
  {
    auto state = NewState(crash, &env);
    if (stop) crash->StopAfter(*stop);
    for (int64_t points = 1; points <= kAwards && !crash->Stopped(); ++points) {
      StateTesting::TakeRefreshSignals(*state);  // no loop takes them here
      if (state->AwardPoints("t", "web", points)) out.acked.insert(points);
      // Merges run between awards, some after one award, some after two.
      if (points % 3 != 1) StateTesting::CollectPoints(*state);
    }
  }
  out.changes = crash->Changes();
  EXPECT_TRUE(crash->DropUnsynced(torn));

  auto state = NewState(platform::NewBasePathFs(platform::NewOsFs(), dir.Path()), &env);
  StateTesting::Refresh(*state);
  std::istringstream lines(testutil::ReadText(dir / "points.log"));
  for (std::string line; std::getline(lines, line);) {
    auto a = award::Parse(line);
    if (!a) {
      ++out.malformed;
      continue;
    }
    EXPECT_EQ(a->TeamID, "t");
    ++out.merged[a->Points];
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir / "points.new"));
  return out;
}

TEST(PointsPowerLoss, AcknowledgedAwardsSurviveAndNoneIsMergedTwice) {
  const uint64_t all = RunUntilPowerLoss(std::nullopt, nullptr).changes;
  ASSERT_GT(all, 0u);
  std::mt19937 rng(11);
  size_t acked = 0, lost = 0;
  // Every stop, from before the first change to after the last.
  for (uint64_t stop = 0; stop <= all; ++stop) {
    SCOPED_TRACE("stop after " + std::to_string(stop) + " of " + std::to_string(all));
    // Every other run keeps a random part of unflushed appends.
    const Outcome o = RunUntilPowerLoss(stop, stop % 2 ? &rng : nullptr);
    for (int64_t p : o.acked) EXPECT_EQ(o.merged.count(p), 1u) << "acknowledged award lost: " << p;
    for (const auto& [p, n] : o.merged) EXPECT_EQ(n, 1) << p << " merged " << n << " times";
    if (stop % 2 == 0) {
      EXPECT_EQ(o.malformed, 0u);
    }
    acked += o.acked.size();
    lost += o.merged.size() < static_cast<size_t>(kAwards);
  }
  // Both sides were reached: awards acknowledged before the stop, and runs
  // that lost what was never acknowledged.
  EXPECT_GT(acked, 0u);
  EXPECT_GT(lost, 0u);
  RecordProperty("stops", static_cast<int>(all) + 1);
}

}  // namespace
}  // namespace veskd
