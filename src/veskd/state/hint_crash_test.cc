// A store killed at random moments while it sells hints and merges them
// loses no purchase it acknowledged, records none twice and tears no line of
// "hints.log": a team never holds a hint it was not charged for.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>

#include "veskd/state/killed_rounds_testing.h"
#include "veskd/state/testutil.h"

namespace veskd {
namespace {

using namespace std::chrono_literals;

// Buys hint after hint of puzzle "r<round> 1" and reports each purchase
// acknowledged on `ackFd`, until it is killed.
[[noreturn]] void buyUntilKilled(const std::string& dir, int round, int ackFd) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  platform::SetLogFd(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  auto state = testutil::OpenState(dir);
  std::thread maintenance([state] { state->Maintain(20ms); });
  maintenance.detach();
  const std::string cat = "r" + std::to_string(round);
  for (int64_t n = 1; n < 1000000; ++n) {
    if (!state->BuyHint({1700000000, "t", cat, 1, n, n % 7})) continue;
    const std::string ack = cat + " " + std::to_string(n) + "\n";
    if (::write(ackFd, ack.data(), ack.size()) < 0) break;
  }
  ::_exit(0);
}

TEST(HintCrash, AcknowledgedPurchasesSurviveSigkill) {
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
  const testutil::KilledRounds run = testutil::RunKilledRounds(
      seed, [&](int round, int ackFd) { buyUntilKilled(dir.Path(), round, ackFd); });
  const std::string& acks = run.acks;

  testutil::LogCapture quiet;
  auto state = testutil::OpenState(dir.Path());
  StateTesting::Refresh(*state);

  const std::string log = testutil::ReadText(dir.Path() + "/hints.log");
  ASSERT_TRUE(log.empty() || log.back() == '\n');
  std::map<std::string, int> merged;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    auto p = ParseHintPurchase(line);
    ASSERT_TRUE(p) << "torn line: " << line;
    ASSERT_EQ(p->TeamID, "t");
    EXPECT_EQ(p->Cost, p->N % 7) << line;
    ++merged[p->Category + " " + std::to_string(p->N)];
  }
  for (const auto& [key, n] : merged) EXPECT_EQ(n, 1) << key << " recorded " << n << " times";

  std::istringstream acked(acks);
  size_t count = 0;
  for (std::string key; std::getline(acked, key); ++count) {
    EXPECT_EQ(merged.count(key), 1u) << "acknowledged purchase lost: " << key;
  }
  EXPECT_GT(count, 0u);
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path() + "/hints.new"));
  RecordProperty("rounds", run.rounds);
  RecordProperty("acknowledged", static_cast<int>(count));
}

}  // namespace
}  // namespace veskd
