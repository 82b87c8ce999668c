// A store killed at random moments while it awards and merges loses no
// acknowledged award, merges none twice and tears no line of the points log.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "veskd/state/killed_rounds_testing.h"
#include "veskd/state/testutil.h"

namespace veskd {
namespace {

using namespace std::chrono_literals;

// Awards puzzles of category "r<round>" as fast as it can and reports each
// acknowledged award on `ackFd`, until it is killed.
[[noreturn]] void awardUntilKilled(const std::string& dir, int round, int ackFd) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  platform::SetLogFd(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  auto state = testutil::OpenState(dir);
  // Merges run beside the awards, so a kill can land in either. The thread is never joined, as the
  // process ends by SIGKILL or _exit.
  std::thread maintenance([state] { state->Maintain(20ms); });
  maintenance.detach();
  const std::string cat = "r" + std::to_string(round);
  for (int64_t points = 1; points < 1000000; ++points) {
    if (!state->AwardPoints("t", cat, points)) continue;
    // Reported only after AwardPoints has succeeded. A kill between the two leaves an award that
    // is stored but not reported, which the test allows: each report needs a line in the log, but
    // a line needs no report.
    const std::string ack = cat + " " + std::to_string(points) + "\n";
    if (::write(ackFd, ack.data(), ack.size()) < 0) break;
  }
  ::_exit(0);
}

TEST(PointsCrash, AcknowledgedAwardsSurviveSigkill) {
  testutil::TempDir dir;
  {
    testutil::LogCapture quiet;
    auto state = testutil::OpenState(dir.Path());
    StateTesting::Refresh(*state);
    // The team must be registered before the first round, or every award would be refused and
    // nothing acknowledged.
    testutil::WriteText(dir.Path() + "/teamids.txt", "t\n");
    ASSERT_TRUE(state->SetTeamName("t", "crash"));
  }

  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  const testutil::KilledRounds run = testutil::RunKilledRounds(
      seed, [&](int round, int ackFd) { awardUntilKilled(dir.Path(), round, ackFd); });
  const std::string& acks = run.acks;

  testutil::LogCapture quiet;
  auto state = testutil::OpenState(dir.Path());
  // Merges what the last kill left in the queue. A file whose line had already reached the log is
  // found to be a duplicate and adds no second line.
  StateTesting::Refresh(*state);

  const std::string log = testutil::ReadText(dir.Path() + "/points.log");
  ASSERT_TRUE(log.empty() || log.back() == '\n');
  std::map<std::string, int> merged;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    auto a = award::Parse(line);
    ASSERT_TRUE(a) << "torn line: " << line;
    ASSERT_EQ(a->TeamID, "t");
    // The key has the form of a report, such as "r3 17" for 17 points in round 3, so the reports
    // can be looked up as they are.
    ++merged[a->Category + " " + std::to_string(a->Points)];
  }
  for (const auto& [key, n] : merged) EXPECT_EQ(n, 1) << key << " merged " << n << " times";

  std::istringstream acked(acks);
  size_t count = 0;
  for (std::string key; std::getline(acked, key); ++count) {
    EXPECT_EQ(merged.count(key), 1u) << "acknowledged award lost: " << key;
  }
  // Without a single acknowledged award the loop above would check nothing and still pass.
  EXPECT_GT(count, 0u);
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path() + "/points.new"));
  RecordProperty("rounds", run.rounds);
  RecordProperty("acknowledged", static_cast<int>(count));
}

}  // namespace
}  // namespace veskd
