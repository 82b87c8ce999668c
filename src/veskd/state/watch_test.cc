// The watch of the state directory: which team files it names as changed,
// and when it can only say that any of them may have.
#include "veskd/state/watch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/testing.h"

namespace veskd {
namespace {

namespace fs = std::filesystem;

class WatchTest : public ::testing::Test {
 protected:
  void WriteTeam(const std::string& id, const std::string& name) {
    std::ofstream(dir / ("teams/" + id)) << name << "\n";
  }
  uint64_t Sync() { return watch->Sync()[StateWatch::kTeams]; }
  std::optional<std::vector<std::string>> Changed(uint64_t since) {
    return watch->TeamsChanged(since);
  }

  platform::testing::TempDir dir;
  const bool laidOut = fs::create_directory(dir / "teams");
  std::unique_ptr<StateWatch> watch = std::make_unique<StateWatch>(dir.Path());
};

TEST_F(WatchTest, NamesTheTeamFilesChanged) {
  ASSERT_TRUE(watch->Watching(StateWatch::kTeams));
  const uint64_t start = Sync();
  EXPECT_EQ(Changed(start), std::vector<std::string>{});
  WriteTeam("a", "Alpha");
  WriteTeam("b", "Beta");
  const uint64_t written = Sync();
  EXPECT_GT(written, start);
  EXPECT_EQ(Changed(start), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(Changed(written), std::vector<std::string>{});

  fs::rename(dir / "teams/a", dir / "teams/c");
  fs::remove(dir / "teams/b");
  const uint64_t moved = Sync();
  EXPECT_EQ(Changed(written), (std::vector<std::string>{"a", "b", "c"}));
  // Older epochs see every change since.
  EXPECT_EQ(Changed(start), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(Changed(moved), std::vector<std::string>{});
}

TEST_F(WatchTest, ChangesItCannotNameConcernEveryFile) {
  const uint64_t start = Sync();
  // More changed files than are kept by name.
  for (size_t i = 0; i <= StateWatch::kTeamChangesKept; ++i) WriteTeam("t" + std::to_string(i), "T");
  const uint64_t many = Sync();
  EXPECT_EQ(Changed(start), std::nullopt);
  EXPECT_EQ(Changed(many), std::vector<std::string>{});

  // The directory itself replaced.
  fs::rename(dir / "teams", dir / "teams.old");
  fs::create_directory(dir / "teams");
  const uint64_t replaced = Sync();
  EXPECT_EQ(Changed(many), std::nullopt);
  ASSERT_TRUE(watch->Watching(StateWatch::kTeams));
  WriteTeam("x", "X");
  Sync();
  EXPECT_EQ(Changed(replaced), std::vector<std::string>{"x"});

  // Its mode changed: a file that could be read may no longer be.
  const uint64_t before = Sync();
  fs::permissions(dir / "teams", fs::perms::owner_all);
  Sync();
  EXPECT_EQ(Changed(before), std::nullopt);
}

TEST_F(WatchTest, WithoutAWatchEveryFileMayHaveChanged) {
  StateWatch none("");
  EXPECT_FALSE(none.Watching(StateWatch::kTeams));
  const uint64_t a = none.Sync()[StateWatch::kTeams];
  const uint64_t b = none.Sync()[StateWatch::kTeams];
  EXPECT_GT(b, a);
  EXPECT_EQ(none.TeamsChanged(a), std::nullopt);
}

}  // namespace
}  // namespace veskd
