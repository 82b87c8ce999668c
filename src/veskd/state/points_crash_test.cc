// A store killed at random moments while it awards and merges loses no
// acknowledged award, merges none twice and tears no line of the points log.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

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
  // Merges run beside the awards, so the kill can land within either. The thread is detached
  // because this process ends by SIGKILL or _exit and never joins it.
  std::thread maintenance([state] { state->Maintain(20ms); });
  maintenance.detach();
  // A category of its own keeps a round's awards from being refused as duplicates of earlier
  // rounds: round 0 awards "r0 1", "r0 2", round 1 starts at "r1 1".
  const std::string cat = "r" + std::to_string(round);
  for (int64_t points = 1; points < 1000000; ++points) {
    if (!state->AwardPoints("t", cat, points)) continue;
    const std::string ack = cat + " " + std::to_string(points) + "\n";
    // One small write to a pipe is atomic, so the kill cannot leave half an acknowledgement for
    // the parent to misread.
    if (::write(ackFd, ack.data(), ack.size()) < 0) break;
  }
  ::_exit(0);
}

// Collects the child's acknowledgements until `until`, then kills it and
// reads what it had reported before dying.
void killAt(pid_t child, int ackFd, std::chrono::steady_clock::time_point until,
            std::string& acks) {
  char buf[4096];
  for (bool killed = false;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (!killed && left <= 0ms) {
      ::kill(child, SIGKILL);
      killed = true;
    }
    pollfd p{ackFd, POLLIN, 0};
    // The cast to milliseconds rounds down, so one is added: with 4.7 ms left the wait is 5 ms,
    // not 4. After the kill the wait has no limit, as the closing of the pipe ends it.
    if (::poll(&p, 1, killed ? -1 : static_cast<int>(left.count()) + 1) <= 0) continue;
    const ssize_t n = ::read(ackFd, buf, sizeof buf);
    if (n > 0) acks.append(buf, static_cast<size_t>(n));
    // End of file comes only when all write ends are closed, so the caller must close its own copy
    // first. Until then, acknowledgements written before the kill are still being drained.
    if (n == 0 && killed) break;
  }
  int status;
  ::waitpid(child, &status, 0);
}

TEST(PointsCrash, AcknowledgedAwardsSurviveSigkill) {
  testutil::TempDir dir;
  {
    testutil::LogCapture quiet;
    auto state = testutil::OpenState(dir.Path());
    StateTesting::Refresh(*state);
    testutil::WriteText(dir.Path() + "/teamids.txt", "t\n");
    ASSERT_TRUE(state->SetTeamName("t", "crash"));
  }

  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> lifetimeMs(5, 300);
  std::string acks;
  const auto stop = std::chrono::steady_clock::now() + 3s;
  int rounds = 0;
  // A slow machine still gets three rounds; a fast one stops after 3 s or 40 rounds.
  for (; rounds < 3 || (std::chrono::steady_clock::now() < stop && rounds < 40); ++rounds) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(fds[0]);
      awardUntilKilled(dir.Path(), rounds, fds[1]);
    }
    ::close(fds[1]);
    killAt(child, fds[0],
           std::chrono::steady_clock::now() + std::chrono::milliseconds(lifetimeMs(rng)), acks);
    ::close(fds[0]);
  }

  testutil::LogCapture quiet;
  auto state = testutil::OpenState(dir.Path());
  // This pass merges what the last kill left in the queue, so the log can be checked against all
  // acknowledgements.
  StateTesting::Refresh(*state);

  const std::string log = testutil::ReadText(dir.Path() + "/points.log");
  ASSERT_TRUE(log.empty() || log.back() == '\n');
  std::map<std::string, int> merged;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    auto a = award::Parse(line);
    ASSERT_TRUE(a) << "torn line: " << line;
    ASSERT_EQ(a->TeamID, "t");
    // The key has the form of an acknowledgement line, such as "r0 12".
    ++merged[a->Category + " " + std::to_string(a->Points)];
  }
  for (const auto& [key, n] : merged) EXPECT_EQ(n, 1) << key << " merged " << n << " times";

  std::istringstream acked(acks);
  size_t count = 0;
  for (std::string key; std::getline(acked, key); ++count) {
    // Checked in this direction only: a child killed between queueing an award and reporting it
    // leaves a merged award with no acknowledgement.
    EXPECT_EQ(merged.count(key), 1u) << "acknowledged award lost: " << key;
  }
  // Without any acknowledgement the loop above would pass having checked nothing.
  EXPECT_GT(count, 0u);
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path() + "/points.new"));
  RecordProperty("rounds", rounds);
  RecordProperty("acknowledged", static_cast<int>(count));
}

}  // namespace
}  // namespace veskd
