#include "veskd/state/state.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "veskd/state/testutil.h"

namespace veskd {
namespace {

using testutil::StateTest;
using ::testing::ElementsAre;

mode_t Mode(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

class LayoutTest : public StateTest {
 protected:
  LayoutTest() : oldMask_(::umask(022)) {}
  ~LayoutTest() override { ::umask(oldMask_); }

 private:
  mode_t oldMask_;
};

TEST_F(LayoutTest, NewStateOpensOnlyTheEventLog) {
  EXPECT_EQ(Entries("."), std::vector<std::string>{"event.log"});
  EXPECT_EQ(Mode(P("event.log")), 0644u);
}

TEST_F(LayoutTest, FirstRefreshLaysOutAFreshContest) {
  now = 1580479509;
  Initialize();
  EXPECT_THAT(Entries("."),
              ElementsAre("enabled", "event.log", "hours", "initialized", "messages.html",
                          "points.log", "points.new", "points.tmp", "teamids.txt", "teams"));
  EXPECT_EQ(Read("initialized"),
            "initialized: remove to re-initialize the contest.\n\n"
            "This instance was initaliazed at 2020-01-31T14:05:09Z\n");
  EXPECT_EQ(Read("enabled"), "enabled: remove or rename to suspend the contest.\n");
  EXPECT_EQ(Read("hours"),
            "# hours: when the contest is enabled\n"
            "#\n"
            "# Enable:  + timestamp\n"
            "# Disable: - timestamp\n"
            "#\n"
            "# You can have multiple start/stop times.\n"
            "# Whatever time is the most recent, wins.\n"
            "# Times in the future are ignored.\n"
            "\n"
            "+ 2020-01-31T14:05:09Z\n"
            "- 3019-10-31T00:00:00Z\n");
  EXPECT_EQ(Read("messages.html"), "<!-- messages.html: put client broadcast messages here. -->\n");
  EXPECT_EQ(Read("points.log"), "");
  EXPECT_TRUE(Entries("points.new").empty());
  for (const char* d : {"points.tmp", "points.new", "teams"}) EXPECT_EQ(Mode(P(d)), 0755u) << d;
  EXPECT_EQ(Mode(P("teamids.txt")), 0644u);
  EXPECT_EQ(Mode(P("hours")), 0644u);  // 0666 under the mask
  EXPECT_TRUE(log.HasLine("initialized file missing, re-initializing"));

  // Freshly laid out, the contest is enabled at the next tick.
  now = 1580479510;
  StateTesting::UpdateEnabled(*state);
  EXPECT_TRUE(state->Enabled());
}

TEST_F(StateTest, TeamIDsAreDrawnFromTheAlphabet) {
  Initialize();
  const auto ids = SplitLines(Read("teamids.txt"));
  ASSERT_EQ(ids.size(), 100u);
  EXPECT_EQ(Read("teamids.txt").back(), '\n');
  std::set<char> seen;
  for (const auto& id : ids) {
    ASSERT_EQ(id.size(), 8u) << id;
    for (char c : id) {
      ASSERT_NE(std::string_view("234678abcdefhikmnpqrtwxyz=").find(c), std::string_view::npos)
          << id;
      seen.insert(c);
    }
  }
  // 800 uniform draws miss one of 26 characters with a chance below 1e-12.
  EXPECT_EQ(seen.size(), 26u);

  testutil::TempDir other;
  auto second = testutil::OpenState(other.Path());
  StateTesting::Refresh(*second);
  EXPECT_NE(testutil::ReadText(other.Path() + "/teamids.txt"), Read("teamids.txt"));
}

TEST_F(StateTest, ReinitializationKeepsTeamIDsAndEventLog) {
  Initialize();
  const std::string ids = Read("teamids.txt");
  ASSERT_TRUE(state->SetTeamName(SplitLines(ids)[0], "A"));
  Write("points.log", "1577836801 x c 1\n");
  Write("points.tmp/x-c-2", "1 x c 2");
  Write("points.new/x-c-3", "1 x c 3");
  Write("hours", "- 2000-01-01T00:00:00Z\n");
  Write("messages.html", "hello");
  Write("veskd.log", "old");
  Write("other.txt", "operator's");
  const std::string events = "1577836800 GOOD p x c 1\n";
  Write("event.log", events);

  std::filesystem::remove(P("initialized"));
  now = kStart + 3600;
  StateTesting::Refresh(*state);

  EXPECT_EQ(Read("teamids.txt"), ids);
  EXPECT_EQ(Read("event.log"), events);
  EXPECT_EQ(Read("other.txt"), "operator's");
  EXPECT_FALSE(Exists("veskd.log"));
  EXPECT_EQ(Read("points.log"), "");
  EXPECT_EQ(Read("messages.html"), "<!-- messages.html: put client broadcast messages here. -->\n");
  EXPECT_TRUE(Entries("teams").empty());
  EXPECT_TRUE(Entries("points.tmp").empty());
  EXPECT_TRUE(Entries("points.new").empty());
  EXPECT_THAT(Read("initialized"), ::testing::HasSubstr("initaliazed at 2020-01-01T01:00:00Z\n"));
  EXPECT_THAT(Read("hours"), ::testing::HasSubstr("\n+ 2020-01-01T01:00:00Z\n"));
}

TEST_F(StateTest, OperatorsTeamIDsSurviveTheFirstStart) {
  Write("teamids.txt", "alpha\nbeta\n");
  Initialize();
  EXPECT_EQ(Read("teamids.txt"), "alpha\nbeta\n");
}

TEST_F(StateTest, AnInitializedDirectoryIsLeftAlone) {
  Initialize();
  Write("hours", "# mine\n");
  Write("enabled", "");
  std::filesystem::remove(P("messages.html"));
  StateTesting::MaybeInitialize(*state);
  EXPECT_EQ(Read("hours"), "# mine\n");
  EXPECT_EQ(Read("enabled"), "");
  EXPECT_FALSE(Exists("messages.html"));
}

TEST_F(StateTest, ReinitializationRecreatesARemovedEventLog) {
  Initialize();
  std::filesystem::remove(P("event.log"));
  std::filesystem::remove(P("initialized"));
  StateTesting::Refresh(*state);
  state->LogEvent("after reset");
  StateTesting::Loop loop(*state, std::chrono::hours(1));
  EXPECT_TRUE(testutil::WaitFor(
      [&] { return Read("event.log") == std::to_string(kStart) + " after reset\n"; }));
}

TEST_F(StateTest, IsAViewOfTheStateDirectory) {
  Initialize();
  const platform::View& view = *state;
  auto hours = platform::ReadFile(view, "hours");
  ASSERT_TRUE(hours);
  EXPECT_EQ(*hours, Read("hours"));
  ASSERT_TRUE(platform::WriteFile(view, "note", "x"));
  EXPECT_EQ(Read("note"), "x");
  ASSERT_TRUE(view.Rename("note", "note2"));
  EXPECT_TRUE(view.Stat("note2"));
  EXPECT_TRUE(view.Stat("../outside").error().IsNotExist());
}

TEST(NewState, EndsTheProcessWithoutAStateDirectory) {
  EXPECT_EXIT(testutil::OpenState("/nonexistent/veskd-state"), ::testing::ExitedWithCode(1),
              "event.log");
}

}  // namespace
}  // namespace veskd
