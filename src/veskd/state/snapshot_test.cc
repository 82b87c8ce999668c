// The store's snapshot: shared while the files are unchanged, read again
// incrementally after an append, and the points log's lines written to the
// log once for each version of the file.
#include <gtest/gtest.h>

#include "veskd/state/testutil.h"

namespace veskd {
namespace {

class SnapshotTest : public testutil::StateTest {
 protected:
  SnapshotTest() {
    Initialize();
    log.Clear();
  }
};

TEST_F(SnapshotTest, TheLogEchoComesOncePerVersion) {
  Write("points.log", "1 a web 1\nbad\n");
  auto first = state->Snapshot();
  EXPECT_EQ(state->Snapshot(), first);
  (void)state->PointsLog();
  const std::vector<std::string> echo = {
      "1 a web 1", "bad", "Skipping malformed award line bad: expected integer"};
  EXPECT_EQ(log.Take(), echo);

  // An append: only the new line is read and written.
  std::ofstream(P("points.log"), std::ios::app) << "2 b web 2\n";
  auto second = state->Snapshot();
  EXPECT_NE(second, first);
  EXPECT_EQ(second->Log->Size(), 2u);
  EXPECT_EQ(log.Take(), std::vector<std::string>{"2 b web 2"});

  // A merge shows its line once, at the refresh that made it.
  Register("t");
  log.Clear();
  ASSERT_TRUE(state->AwardPoints("t", "web", 3));
  StateTesting::Refresh(*state);
  (void)state->Snapshot();
  const std::vector<std::string> merge = {"Award: 1577836800 t web 3", "1577836800 t web 3"};
  EXPECT_EQ(log.Take(), merge);

  // An edit is a new version, read and written in full.
  Write("points.log", "1 a web 1\n");
  (void)state->Snapshot();
  (void)state->Snapshot();
  EXPECT_EQ(log.Take(), std::vector<std::string>{"1 a web 1"});
}

TEST_F(SnapshotTest, PartsAreSharedWhileTheirFilesAreUnchanged) {
  Write("points.log", "1 a web 1\n");
  Register("a", "Alpha");
  auto before = state->Snapshot();
  EXPECT_EQ(before->Names->Names.at("a"), "Alpha");
  Write("messages.html", "news");
  auto after = state->Snapshot();
  EXPECT_EQ(*after->Messages, "news");
  EXPECT_EQ(after->Log, before->Log);
  EXPECT_EQ(after->Names, before->Names);
  // A team file outside the log changes no name the snapshot shows.
  Register("b", "Beta");
  EXPECT_EQ(state->Snapshot()->Names, before->Names);
}

TEST_F(SnapshotTest, AppendsToALastLineWithoutItsLineFeed) {
  Write("points.log", "1 a web 1\n2 b web");
  EXPECT_EQ(state->Snapshot()->Log->Size(), 1u);  // "2 b web" is malformed
  std::ofstream(P("points.log"), std::ios::app) << " 5\n3 c web 7";
  const auto awards = state->Snapshot()->Log->Awards();
  ASSERT_EQ(awards.size(), 3u);
  EXPECT_EQ(awards[1].String(), "2 b web 5");
  EXPECT_EQ(awards[2].String(), "3 c web 7");
  EXPECT_EQ(state->Snapshot()->Log->Maximum("web"), 7);
}

TEST_F(SnapshotTest, AMissingLogIsReportedOncePerDisappearance) {
  std::remove(P("points.log").c_str());
  (void)state->Snapshot();
  (void)state->Snapshot();
  EXPECT_EQ(log.Take().size(), 1u);
  EXPECT_TRUE(state->Snapshot()->Log->Size() == 0);
}

}  // namespace
}  // namespace veskd
