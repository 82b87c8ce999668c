#include <fcntl.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "veskd/state/testutil.h"

namespace veskd {
namespace {

using testutil::ReadText;
using testutil::StateTest;
using testutil::WriteText;
using ::testing::HasSubstr;

// Holds flushes back while it is closed.
class Gate {
 public:
  void Close() {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  void Open() {
    {
      std::lock_guard lock(mu_);
      closed_ = false;
    }
    cv_.notify_all();
  }
  void Pass() {
    std::unique_lock lock(mu_);
    ++passes_;
    cv_.wait(lock, [&] { return !closed_; });
  }
  size_t Passes() {
    std::lock_guard lock(mu_);
    return passes_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool closed_ = false;
  size_t passes_ = 0;
};

// Fails the flush, or writes only half, of files whose names hold a given
// text; a flush may wait at a gate first.
class FaultyFile : public platform::FileWrapper {
 public:
  FaultyFile(platform::FilePtr f, bool failSync, bool shortWrite, Gate* gate,
             std::function<void()> afterListing = nullptr)
      : FileWrapper(std::move(f)),
        failSync_(failSync),
        shortWrite_(shortWrite),
        gate_(gate),
        afterListing_(std::move(afterListing)) {}
  Result<std::vector<platform::FileInfo>> ReadDir() override {
    auto entries = target_->ReadDir();
    if (afterListing_) afterListing_();
    return entries;
  }
  Result<size_t> Write(std::string_view data) override {
    return target_->Write(shortWrite_ ? data.substr(0, data.size() / 2) : data);
  }
  Status Sync() override {
    if (gate_) gate_->Pass();
    if (failSync_) return platform::Fail("sync " + target_->Name() + ": input/output error");
    return target_->Sync();
  }

 private:
  bool failSync_, shortWrite_;
  Gate* gate_;
  std::function<void()> afterListing_;
};

class FaultyView : public platform::ViewWrapper {
 public:
  using ViewWrapper::ViewWrapper;
  Result<platform::FilePtr> Open(const std::string& n) const override {
    return wrap(n, target_->Open(n));
  }
  Result<platform::FilePtr> OpenFile(const std::string& n, int f, mode_t m) const override {
    if (n == "points.log" && (f & O_APPEND)) ++logAppendOpens;
    return wrap(n, target_->OpenFile(n, f, m));
  }
  mutable std::atomic<int> logAppendOpens{0};
  std::string failSyncOf = "\x01", shortWriteOf = "\x01", gateSyncOf = "\x01";
  mutable Gate gate;
  // Runs once a listing of the queue directory is read.
  std::function<void()> afterQueueListing;

 private:
  Result<platform::FilePtr> wrap(const std::string& n, Result<platform::FilePtr> f) const {
    if (!f) return f;
    return platform::FilePtr(new FaultyFile(std::move(*f), n.find(failSyncOf) != n.npos,
                                            n.find(shortWriteOf) != n.npos,
                                            n.find(gateSyncOf) != n.npos ? &gate : nullptr,
                                            n == "points.new" ? afterQueueListing : nullptr));
  }
};

class PointsTest : public StateTest {
 protected:
  PointsTest() {
    Initialize();
    Register("t");
  }
  std::string Err(const Status& st) { return st ? "ok" : st.error().Text(); }
  std::vector<std::string> Log() {
    std::vector<std::string> out;
    for (const auto& a : state->PointsLog()) out.push_back(a.String());
    return out;
  }
};

TEST_F(PointsTest, AnAwardWaitsInTheQueueUntilMerged) {
  now = kStart + 5;
  ASSERT_TRUE(state->AwardPoints("t", "web", 10));
  EXPECT_EQ(Read("points.new/t-web-10"), "1577836805 t web 10");
  EXPECT_TRUE(Entries("points.tmp").empty());
  EXPECT_EQ(StateTesting::PendingRefreshes(*state), 1u);
  EXPECT_EQ(Read("points.log"), "");

  StateTesting::CollectPoints(*state);
  EXPECT_EQ(Read("points.log"), "1577836805 t web 10\n");
  EXPECT_TRUE(Entries("points.new").empty());
  EXPECT_TRUE(log.HasLine("Award: 1577836805 t web 10"));
}

TEST_F(PointsTest, DuplicatesBeforeAndAfterTheMerge) {
  ASSERT_TRUE(state->AwardPoints("t", "web", 10));
  now = kStart + 7;
  ASSERT_TRUE(state->AwardPoints("t", "web", 10));
  ASSERT_TRUE(state->AwardPoints("t", "web", 20));
  StateTesting::CollectPoints(*state);
  EXPECT_EQ(Log(), (std::vector<std::string>{"1577836807 t web 10", "1577836807 t web 20"}));

  EXPECT_EQ(Err(state->AwardPoints("t", "web", 10)),
            "Points already awarded to this team in this category");
  EXPECT_TRUE(Entries("points.new").empty());

  // A queue file for an award already in the log is dropped by the merge.
  Write("points.new/again", "1 t web 20");
  StateTesting::CollectPoints(*state);
  EXPECT_TRUE(log.HasLine("Skipping duplicate points: 1 t web 20"));
  EXPECT_TRUE(Entries("points.new").empty());
  EXPECT_EQ(Log().size(), 2u);
}

TEST_F(PointsTest, OnePassMergesInOrderOfFileNames) {
  ASSERT_TRUE(state->AwardPoints("t", "c", 2));
  now = kStart + 1;
  ASSERT_TRUE(state->AwardPoints("t", "a", 3));
  now = kStart + 2;
  ASSERT_TRUE(state->AwardPoints("t", "b", 1));
  StateTesting::CollectPoints(*state);
  EXPECT_EQ(Log(), (std::vector<std::string>{"1577836801 t a 3", "1577836802 t b 1",
                                             "1577836800 t c 2"}));
}

TEST_F(PointsTest, RefusesUnregisteredTeams) {
  EXPECT_EQ(Err(state->AwardPoints("nobody", "web", 10)), "Unregistered team ID: nobody");
  EXPECT_EQ(Err(state->AwardPoints("./t", "web", 10)), "Unregistered team ID: ./t");
  EXPECT_TRUE(Entries("points.new").empty());
  EXPECT_EQ(StateTesting::PendingRefreshes(*state), 0u);
}

// An award whose line would not read back is refused rather than queued for
// a merge that could never take it.
TEST_F(PointsTest, RefusesAwardsWhoseLineWouldNotReadBack) {
  // Registration refuses such an ID; a team file written by hand is there all the same.
  Write("teams/two words", "Two\n");
  const std::pair<std::string, std::string> bad[] = {
      {"t", ""}, {"t", "a b"}, {"t", "tab\there"}, {"t", "nl\n"}, {"two words", "web"}};
  for (const auto& [team, cat] : bad) {
    EXPECT_EQ(Err(state->AwardPoints(team, cat, 1)),
              "Team ID and category must be non-empty and hold no white space")
        << team << "/" << cat;
  }
  EXPECT_TRUE(Entries("points.tmp").empty());
  EXPECT_TRUE(Entries("points.new").empty());
  EXPECT_EQ(StateTesting::PendingRefreshes(*state), 0u);
}

TEST_F(PointsTest, CategoriesCannotLeadOutOfTheQueue) {
  EXPECT_THAT(Err(state->AwardPoints("t", "a/b", 1)), HasSubstr("no such file or directory"));
  EXPECT_NE(Err(state->AwardPoints("t", "x/../../teams/y", 1)), "ok");
  // Two spellings of one queue file would let the second award replace the first.
  Register("u");
  EXPECT_THAT(Err(state->AwardPoints("t", "x/../u-web", 1)), HasSubstr("no such file or directory"));
  EXPECT_THAT(Err(state->AwardPoints("u", "y/../u-web", 1)), HasSubstr("no such file or directory"));
  EXPECT_EQ(Entries("teams"), (std::vector<std::string>{"t", "u"}));
  EXPECT_TRUE(Entries("points.new").empty());
  EXPECT_TRUE(Entries("points.tmp").empty());
}

TEST_F(PointsTest, SuspendedAwardsAreMergedLaterWithTheirOwnTimes) {
  Write("hours", "- 2019-01-01T00:00:00Z\n");
  StateTesting::Refresh(*state);
  ASSERT_FALSE(state->Enabled());
  now = kStart + 30;
  ASSERT_TRUE(state->AwardPoints("t", "web", 10));
  StateTesting::Refresh(*state);
  EXPECT_EQ(Read("points.log"), "");
  EXPECT_EQ(Entries("points.new"), std::vector<std::string>{"t-web-10"});

  Write("hours", "- 2019-01-01T00:00:00Z\n+ 2019-06-01T00:00:00Z\n");
  now = kStart + 900;
  StateTesting::Refresh(*state);
  EXPECT_TRUE(state->Enabled());
  EXPECT_EQ(Read("points.log"), "1577836830 t web 10\n");
}

TEST_F(PointsTest, HandDroppedQueueFiles) {
  Write("points.new/by-hand", "  42 t web 5\r\n");
  Write("points.new/junk", "not an award");
  std::filesystem::create_directory(P("points.new/dir"));
  StateTesting::CollectPoints(*state);
  StateTesting::CollectPoints(*state);
  EXPECT_EQ(Read("points.log"), "42 t web 5\n");
  EXPECT_EQ(Entries("points.new"), (std::vector<std::string>{"dir", "junk"}));
  size_t unparsed = 0, unopened = 0;
  for (const auto& l : log.Lines()) {
    unparsed += l.rfind("Can't parse award file points.new/junk: ", 0) == 0;
    unopened += l.rfind("Opening new points: ", 0) == 0;
  }
  EXPECT_EQ(unparsed, 2u);
  EXPECT_EQ(unopened, 2u);
}

// What a machine crash can leave of a queue file that was never flushed: no
// bytes, or a block of zeros. The pass logs it, keeps it and merges the rest;
// answering the same puzzle again replaces it with a good file.
TEST_F(PointsTest, AQueueFileLostInACrashIsReplacedByARetry) {
  for (const std::string& left : {std::string(), std::string(4096, '\0')}) {
    SCOPED_TRACE(left.size());
    Write("points.log", "");
    Write("points.new/t-web-10", left);
    ASSERT_TRUE(state->AwardPoints("t", "web", 20));
    log.Clear();
    StateTesting::CollectPoints(*state);
    EXPECT_EQ(Read("points.log"), "1577836800 t web 20\n");
    EXPECT_EQ(Entries("points.new"), std::vector<std::string>{"t-web-10"});
    size_t unparsed = 0;
    for (const auto& l : log.Lines()) {
      unparsed += l.rfind("Can't parse award file points.new/t-web-10: ", 0) == 0;
    }
    EXPECT_EQ(unparsed, 1u);
    ASSERT_TRUE(state->AwardPoints("t", "web", 10));
    StateTesting::CollectPoints(*state);
    EXPECT_EQ(Read("points.log"), "1577836800 t web 20\n1577836800 t web 10\n");
    EXPECT_TRUE(Entries("points.new").empty());
  }
}

TEST_F(PointsTest, AnUnwritableLogEndsThePass) {
  ASSERT_TRUE(state->AwardPoints("t", "a", 1));
  ASSERT_TRUE(state->AwardPoints("t", "b", 1));
  std::filesystem::remove(P("points.log"));
  std::filesystem::create_directory(P("points.log"));
  StateTesting::CollectPoints(*state);
  EXPECT_EQ(Entries("points.new"), (std::vector<std::string>{"t-a-1", "t-b-1"}));
  size_t failures = 0;
  for (const auto& l : log.Lines()) failures += l.rfind("Can't append to points log: ", 0) == 0;
  EXPECT_EQ(failures, 1u);
}

TEST_F(PointsTest, PointsLogSkipsAndLogsMalformedLines) {
  Write("points.log", "1 a c 1\n\nbad line\n2 b c 2\r\n3 c c 3");
  log.Clear();
  EXPECT_EQ(Log(), (std::vector<std::string>{"1 a c 1", "2 b c 2", "3 c c 3"}));
  // The good lines are counted, not written: each names its team's ID.
  const auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].rfind("Skipping malformed award line : ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1].rfind("Skipping malformed award line bad line: ", 0), 0u) << lines[1];
  EXPECT_EQ(lines[2], "Points log: 3 more awards, 3 in all");

  std::filesystem::remove(P("points.log"));
  log.Clear();
  EXPECT_TRUE(state->PointsLog().empty());
  EXPECT_EQ(log.Lines().size(), 1u);
}

TEST_F(PointsTest, Messages) {
  Write("messages.html", "<p>hi</p>\n");
  EXPECT_EQ(state->Messages(), "<p>hi</p>\n");
  std::filesystem::remove(P("messages.html"));
  EXPECT_EQ(state->Messages(), "");
}

class DurabilityTest : public PointsTest {
 protected:
  DurabilityTest() {
    view = std::make_shared<FaultyView>(platform::NewBasePathFs(platform::NewOsFs(), dir.Path()));
    state = NewState(view, &env);
  }
  std::shared_ptr<FaultyView> view;
};

TEST_F(DurabilityTest, AnAwardIsAcknowledgedOnlyOnceItsFileIsFlushed) {
  view->failSyncOf = "points.tmp/";
  EXPECT_THAT(Err(state->AwardPoints("t", "web", 1)), HasSubstr("input/output error"));
  EXPECT_TRUE(Entries("points.new").empty());
  view->failSyncOf = "points.new";
  EXPECT_THAT(Err(state->AwardPoints("t", "web", 1)), HasSubstr("input/output error"));
}

TEST_F(DurabilityTest, AQueueFileStaysUntilItsLineIsFlushed) {
  ASSERT_TRUE(state->AwardPoints("t", "web", 1));
  view->failSyncOf = "points.log";
  StateTesting::CollectPoints(*state);
  EXPECT_EQ(Entries("points.new"), std::vector<std::string>{"t-web-1"});
  size_t failures = 0;
  for (const auto& l : log.Lines()) {
    failures += l.rfind("Can't append to points log: sync ", 0) == 0 &&
                l.find("points.log: input/output error") != l.npos;
  }
  EXPECT_EQ(failures, 1u);

  view->failSyncOf = "\x01";
  StateTesting::CollectPoints(*state);
  EXPECT_TRUE(Entries("points.new").empty());
  EXPECT_EQ(Log(), std::vector<std::string>{"1577836800 t web 1"});
}

// The merges keep the points log open, so long as it is the file at
// "points.log": one put in its place by hand, or its removal, and the next
// lines go to the file that the name gives.
TEST_F(DurabilityTest, TheOpenPointsLogIsKeptWhileItIsTheNamedOne) {
  enum Edit { kNone, kRenamedOver, kRemoved };
  int points = 0;
  for (Edit edit : {kNone, kRenamedOver, kRemoved, kNone}) {
    SCOPED_TRACE(testing::Message() << "edit " << edit);
    StateTesting::TakeRefreshSignals(*state);
    ASSERT_TRUE(state->AwardPoints("t", "web", ++points));
    StateTesting::CollectPoints(*state);
    const std::string first = fmt::format("1577836800 t web {}\n", points);
    ASSERT_EQ(Read("points.log").substr(Read("points.log").size() - first.size()), first);
    const int opens = view->logAppendOpens;
    std::string expect;
    if (edit == kRenamedOver) {
      Write("by-hand", "5 u web 2\n");
      std::filesystem::rename(P("by-hand"), P("points.log"));
      expect = "5 u web 2\n";
    } else if (edit == kRemoved) {
      std::filesystem::remove(P("points.log"));
    } else {
      expect = Read("points.log");
    }
    ASSERT_TRUE(state->AwardPoints("t", "web", ++points));
    StateTesting::CollectPoints(*state);
    EXPECT_EQ(Read("points.log"), expect + fmt::format("1577836800 t web {}\n", points));
    EXPECT_EQ(view->logAppendOpens - opens, edit == kNone ? 0 : 1);
  }
}

TEST_F(DurabilityTest, ALineAfterATornAppendStandsOnItsOwn) {
  ASSERT_TRUE(state->AwardPoints("t", "web", 1));
  view->shortWriteOf = "points.log";
  StateTesting::CollectPoints(*state);
  EXPECT_EQ(Entries("points.new"), std::vector<std::string>{"t-web-1"});
  view->shortWriteOf = "\x01";
  StateTesting::CollectPoints(*state);
  EXPECT_TRUE(Entries("points.new").empty());
  EXPECT_EQ(Log(), std::vector<std::string>{"1577836800 t web 1"});
}

// While the flush of a pass is held back, its queue files wait for their
// removal; the passes that run meanwhile must leave them alone.
class FlushBehindTest : public DurabilityTest {
 protected:
  FlushBehindTest() {
    view->gateSyncOf = "points.log";
    view->gate.Close();
  }
  ~FlushBehindTest() override { view->gate.Open(); }
  size_t Lines(const std::string& prefix) {
    size_t n = 0;
    for (const auto& l : log.Lines()) n += l.rfind(prefix, 0) == 0;
    return n;
  }
};

TEST_F(FlushBehindTest, AFileWaitingForItsRemovalIsNotMergedAgain) {
  ASSERT_TRUE(state->AwardPoints("t", "web", 1));
  StateTesting::CollectPointsHanded(*state);
  ASSERT_TRUE(state->AwardPoints("t", "web", 2));
  StateTesting::CollectPointsHanded(*state);
  StateTesting::CollectPointsHanded(*state);
  EXPECT_EQ(Entries("points.new"), (std::vector<std::string>{"t-web-1", "t-web-2"}));
  view->gate.Open();
  StateTesting::DrainMerges(*state);
  EXPECT_TRUE(Entries("points.new").empty());
  EXPECT_EQ(Read("points.log"), "1577836800 t web 1\n1577836800 t web 2\n");
  EXPECT_EQ(Lines("Award: "), 2u);
  EXPECT_EQ(Lines("Skipping duplicate points: "), 0u);
}

// The passes that wait while a flush is under way are flushed together.
TEST_F(FlushBehindTest, PassesHandedMeanwhileShareOneFlush) {
  for (int points = 1; points <= 3; ++points) {
    ASSERT_TRUE(state->AwardPoints("t", "web", points));
    StateTesting::CollectPointsHanded(*state);
  }
  view->gate.Open();
  StateTesting::DrainMerges(*state);
  EXPECT_LE(view->gate.Passes(), 2u);  // the first may have been taken alone
  EXPECT_EQ(Read("points.log"), "1577836800 t web 1\n1577836800 t web 2\n1577836800 t web 3\n");
  EXPECT_TRUE(Entries("points.new").empty());
}

// A file removed after a pass listed the queue is skipped by that pass, not
// reported as missing.
TEST_F(FlushBehindTest, AFileRemovedAfterTheListingIsNotMissed) {
  ASSERT_TRUE(state->AwardPoints("t", "web", 1));
  StateTesting::CollectPointsHanded(*state);
  view->afterQueueListing = [&] {
    view->gate.Open();
    StateTesting::DrainMerges(*state);
  };
  StateTesting::CollectPointsHanded(*state);
  view->afterQueueListing = nullptr;
  StateTesting::CollectPoints(*state);
  EXPECT_EQ(Lines("Opening new points: "), 0u);
  EXPECT_EQ(Lines("Award: "), 1u);
  EXPECT_TRUE(Entries("points.new").empty());
  EXPECT_EQ(Read("points.log"), "1577836800 t web 1\n");
}

// Another award can come under the name of one that waits for its removal:
// the same answer again, another team and category whose name joins the same
// way ("a-b" in "c", "a" in "b-c"), or a file put there by hand. It must be
// merged and must not be removed with the old one, whether the next pass
// comes before or after the old one's flush.
TEST_F(FlushBehindTest, AnAwardThatTakesTheNameOfAWaitingOneIsMerged) {
  enum Arrival { kAnswer, kRenamedByHand, kRewrittenByHand };
  Register("a-b");
  Register("a");
  for (Arrival arrival : {kAnswer, kRenamedByHand, kRewrittenByHand}) {
    for (bool passFirst : {false, true}) {
      SCOPED_TRACE(testing::Message() << "arrival " << arrival << ", pass first " << passFirst);
      Write("points.log", "");
      StateTesting::TakeRefreshSignals(*state);
      view->gate.Close();
      ASSERT_TRUE(state->AwardPoints("a-b", "c", 10));
      StateTesting::CollectPointsHanded(*state);
      const std::string name = "points.new/a-b-c-10";
      // By hand: an award of another length, so that the file's size tells
      // it from the old one even where the file times are coarse.
      const std::string second = arrival == kAnswer ? "1577836800 a b-c 10" : "42 a b-c 10";
      if (arrival == kAnswer) {
        ASSERT_TRUE(state->AwardPoints("a", "b-c", 10));
      } else if (arrival == kRenamedByHand) {
        Write("points.tmp/by-hand", second);
        std::filesystem::rename(P("points.tmp/by-hand"), P(name));
      } else {
        Write(name, second);
      }
      if (passFirst) StateTesting::CollectPointsHanded(*state);
      view->gate.Open();
      StateTesting::DrainMerges(*state);
      if (!passFirst) {
        EXPECT_EQ(Read(name), second);
        StateTesting::CollectPoints(*state);
      }
      EXPECT_TRUE(Entries("points.new").empty());
      EXPECT_EQ(Read("points.log"), "1577836800 a-b c 10\n" + second + "\n");
    }
  }
}

ino_t Inode(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// A merged queue file goes back to the staging directory and carries the
// next award: the same inode, holding exactly the new text.
TEST_F(PointsTest, AMergedQueueFileCarriesTheNextAward) {
  ASSERT_TRUE(state->AwardPoints("t", "web", 100));
  StateTesting::CollectPoints(*state);
  const std::vector<std::string> spares = Entries("points.tmp");
  ASSERT_EQ(spares.size(), 1u);
  const ino_t spare = Inode(P("points.tmp/" + spares[0]));

  now = kStart + 1;
  ASSERT_TRUE(state->AwardPoints("t", "web", 1));  // shorter: nothing of the old may stay
  EXPECT_TRUE(Entries("points.tmp").empty());
  EXPECT_EQ(Read("points.new/t-web-1"), "1577836801 t web 1");
  EXPECT_EQ(Inode(P("points.new/t-web-1")), spare);
  StateTesting::CollectPoints(*state);
  EXPECT_EQ(Log(), (std::vector<std::string>{"1577836800 t web 100", "1577836801 t web 1"}));
  EXPECT_TRUE(Entries("points.new").empty());
}

// A queue file that is not the server's alone is removed after its merge,
// and a spare that is not what it was left as is not written through; the
// award then takes a new file.
TEST_F(PointsTest, OnlyPlainFilesOfTheServersOwnCarryAwards) {
  enum Kind { kHardLink, kSymlink, kWorldWritable, kGone };
  const std::string outside = P("outside");
  auto place = [&](Kind kind, const std::string& at) {
    WriteText(outside, "1 t bin 5");
    if (kind == kHardLink) std::filesystem::create_hard_link(outside, at);
    if (kind == kSymlink) std::filesystem::create_symlink(outside, at);
    if (kind == kWorldWritable) {
      std::filesystem::rename(outside, at);
      ASSERT_EQ(::chmod(at.c_str(), 0666), 0);
    }
  };
  int points = 0;
  for (Kind kind : {kHardLink, kSymlink, kWorldWritable}) {
    SCOPED_TRACE(testing::Message() << "queue file kind " << kind);
    StateTesting::TakeRefreshSignals(*state);
    Write("points.log", "");
    place(kind, P("points.new/by-hand"));
    const ino_t placed = Inode(P("points.new/by-hand"));
    StateTesting::CollectPoints(*state);
    EXPECT_TRUE(Entries("points.new").empty());
    for (const std::string& spare : Entries("points.tmp")) {
      EXPECT_NE(Inode(P("points.tmp/" + spare)), placed);
    }
    ASSERT_TRUE(state->AwardPoints("t", "web", ++points));
    if (kind != kWorldWritable) {
      EXPECT_EQ(ReadText(outside), "1 t bin 5");
    }
    EXPECT_EQ(Read("points.new/t-web-" + std::to_string(points)),
              "1577836800 t web " + std::to_string(points));
    StateTesting::CollectPoints(*state);
  }
  for (Kind kind : {kHardLink, kSymlink, kGone}) {
    SCOPED_TRACE(testing::Message() << "spare kind " << kind);
    StateTesting::TakeRefreshSignals(*state);
    const std::vector<std::string> spares = Entries("points.tmp");
    ASSERT_EQ(spares.size(), 1u);
    const std::string spare = P("points.tmp/" + spares[0]);
    std::filesystem::remove(spare);
    place(kind, spare);
    ASSERT_TRUE(state->AwardPoints("t", "web", ++points));
    if (kind != kGone) {
      EXPECT_EQ(ReadText(outside), "1 t bin 5");
    }
    EXPECT_EQ(Read("points.new/t-web-" + std::to_string(points)),
              "1577836800 t web " + std::to_string(points));
    EXPECT_TRUE(Entries("points.tmp").empty());
    StateTesting::CollectPoints(*state);
  }
}

TEST_F(PointsTest, ALogLeftWithoutItsLastLineFeedIsEndedBeforeTheNextAward) {
  Write("points.log", "5 u web 2");  // as after a torn append before a restart
  Reopen();
  ASSERT_TRUE(state->AwardPoints("t", "web", 1));
  StateTesting::CollectPoints(*state);
  EXPECT_EQ(Read("points.log"), "5 u web 2\n1577836800 t web 1\n");
}

}  // namespace
}  // namespace veskd
