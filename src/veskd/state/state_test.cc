/*
 * Exercises the layout, the reset and the start-up check of the state directory against real files
 * in temporary directories, comparing file contents, modes and log lines exactly. A test lays a
 * contest out with a first refresh, edits the files as an operator would, removes "initialized"
 * and refreshes again to set off a reset. StateTesting runs such steps directly, so most tests
 * need no maintenance thread. Failures are injected by views that refuse one kind of operation and
 * by an Env without random bytes. Names such as "reset-20200101T010000Z" can be predicted because
 * the store reads its time from the test's clock, which has to be set before the refresh that uses
 * it.
 */
#include "veskd/state/state.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>

#include <set>

#include "veskd/state/testutil.h"

namespace veskd {
namespace {

using testutil::StateTest;
using ::testing::ElementsAre;

// The permission bits alone: the mask takes off the file type, so a regular file's 0100644
// compares equal to 0644.
mode_t Mode(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// A final newline yields no empty last element: "a\nb\n" gives two lines, just as "a\nb" does. A
// test that cares about the last newline has to look at the text itself.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Fixes the umask, which belongs to the whole process, so that the modes compared below do not
// depend on the shell that started the tests. Under 022 a file created with 0666 comes out as
// 0644, and a directory made with 0755 keeps its mode. The destructor puts the old mask back for
// the tests that follow.
class LayoutTest : public StateTest {
 protected:
  LayoutTest() : oldMask_(::umask(022)) {}
  ~LayoutTest() override { ::umask(oldMask_); }

 private:
  mode_t oldMask_;
};

// The constructor path opens "event.log" with O_CREAT and nothing more; the rest of the layout
// waits for the first refresh.
TEST_F(LayoutTest, NewStateOpensOnlyTheEventLog) {
  EXPECT_EQ(Entries("."), std::vector<std::string>{"event.log"});
  EXPECT_EQ(Mode(P("event.log")), 0644u);
}

TEST_F(LayoutTest, FirstRefreshLaysOutAFreshContest) {
  now = 1580479509;
  Initialize();
  // No "reset-" directory is listed: with neither contest files nor operators' files present,
  // keepResetContest returns before it makes one. The "event.log" opened earlier is in neither of
  // its lists.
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
  // Nothing to reset: the first start says what it does.
  EXPECT_TRUE(log.HasLine("Laying out a new contest in " + dir.Path()))
      << ::testing::PrintToString(log.Take());
  EXPECT_FALSE(log.HasLine("initialized file missing, re-initializing"));

  // Freshly laid out, the contest is enabled at the next tick.
  now = 1580479510;
  // The clock now stands one second past the "+" line, 14:05:09Z, while the "-" line of the year
  // 3019 is still in the future and does not count.
  StateTesting::UpdateEnabled(*state);
  EXPECT_TRUE(state->Enabled());
}

// The alphabet has 26 characters, so DrawTeamIDs accepts bytes below 256 / 26 * 26 = 234: 233
// gives index 25, the "=", and 234 to 255 are drawn again. Each ID takes 8 accepted bytes and is
// followed by a newline.
TEST_F(StateTest, TeamIDsAreDrawnFromTheAlphabet) {
  Initialize();
  const auto ids = SplitLines(Read("teamids.txt"));
  ASSERT_EQ(ids.size(), 100u);
  // The last ID is ended by a newline too, which the count of lines above cannot show.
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

  // A store over another directory has to draw a list of its own; equal lists would point to a
  // fixed or repeating source.
  testutil::TempDir other;
  auto second = testutil::OpenState(other.Path());
  StateTesting::Refresh(*second);
  EXPECT_NE(testutil::ReadText(other.Path() + "/teamids.txt"), Read("teamids.txt"));
}


// A random source that fails: the contest is laid out all the same, with no
// team IDs issued rather than predictable ones.
TEST(StateEnv, TeamIDsAreNotIssuedWithoutRandomBytes) {
  // Replaces the random source and leaves the clock and the ticker to the default Env. DrawTeamIDs
  // starts with its pool marked as used up, so its very first request fails and no partial list
  // can come back.
  struct NoEntropy : platform::EnvWrapper {
    NoEntropy() : EnvWrapper(platform::Env::Default()) {}
    platform::Status RandomBytes(unsigned char*, size_t) override {
      return platform::Fail("entropy pool gone");
    }
  } env;
  testutil::LogCapture log;
  testutil::TempDir dir;
  auto state = NewState(platform::NewBasePathFs(platform::NewOsFs(), dir.Path()), &env);
  StateTesting::Refresh(*state);
  // The file is created before the IDs are drawn, so a failed draw leaves it empty, and the rest
  // of the layout goes on.
  EXPECT_EQ(testutil::ReadText(dir / "teamids.txt"), "");
  EXPECT_TRUE(std::filesystem::exists(dir / "initialized"));
  EXPECT_TRUE(log.HasLine("Can't draw team IDs: entropy pool gone"));
}
TEST_F(StateTest, ReinitializationKeepsTeamIDsAndEventLog) {
  Initialize();
  const std::string ids = Read("teamids.txt");
  ASSERT_TRUE(state->SetTeamName(SplitLines(ids)[0], "A"));
  Write("points.log", "1577836801 x c 1\n");
  Write("points.tmp/x-c-2", "1 x c 2");
  Write("points.new/x-c-3", "1 x c 3");
  Write("hours", "- 2000-01-01T00:00:00Z\n");
  // A mode other than the 0644 of a freshly written file, so that the check of the copy's mode
  // below can tell a preserved mode from a default one.
  std::filesystem::permissions(P("hours"), std::filesystem::perms(0600));
  Write("messages.html", "hello");
  Write("veskd.log", "old");
  Write("other.txt", "operator's");
  const std::string events = "1577836800 GOOD p x c 1\n";
  Write("event.log", events);
  (void)log.Take();

  std::filesystem::remove(P("initialized"));
  // One hour after kStart is 2020-01-01T01:00:00Z; compactTime drops the "-" and ":" from it to
  // name the directory "reset-20200101T010000Z".
  now = kStart + 3600;
  StateTesting::Refresh(*state);

  EXPECT_EQ(Read("teamids.txt"), ids);
  // The event log is neither moved nor removed by a reset, and reopening it with O_APPEND and
  // without O_TRUNC keeps its lines.
  EXPECT_EQ(Read("event.log"), events);
  EXPECT_EQ(Read("other.txt"), "operator's");
  // Unlike the contest's files, this one is deleted by the reset without a copy, so it is missing
  // from the kept directory below as well.
  EXPECT_FALSE(Exists("veskd.log"));
  EXPECT_EQ(Read("points.log"), "");
  EXPECT_EQ(Read("messages.html"), "<!-- messages.html: put client broadcast messages here. -->\n");
  EXPECT_TRUE(Entries("teams").empty());
  EXPECT_TRUE(Entries("points.tmp").empty());
  EXPECT_TRUE(Entries("points.new").empty());
  EXPECT_THAT(Read("initialized"), ::testing::HasSubstr("initaliazed at 2020-01-01T01:00:00Z\n"));
  EXPECT_THAT(Read("hours"), ::testing::HasSubstr("\n+ 2020-01-01T01:00:00Z\n"));

  // The contest that was reset is kept whole beside the fresh one.
  const std::string kept = "reset-20200101T010000Z";
  // Just what existed is kept: no hint files were written here, so none are listed. The three
  // directories are moved whole by a rename, with the files in them.
  EXPECT_THAT(Entries(kept), ElementsAre("hours", "messages.html", "points.log", "points.new",
                                         "points.tmp", "teams"));
  EXPECT_EQ(Read(kept + "/points.log"), "1577836801 x c 1\n");
  EXPECT_EQ(Read(kept + "/teams/" + SplitLines(ids)[0]), "A\n");
  EXPECT_EQ(Read(kept + "/points.tmp/x-c-2"), "1 x c 2");
  EXPECT_EQ(Read(kept + "/points.new/x-c-3"), "1 x c 3");
  EXPECT_TRUE(log.HasLine("Previous contest kept in " + kept));
  // The schedule and the messages are copies, with the operator's modes.
  EXPECT_EQ(Read(kept + "/hours"), "- 2000-01-01T00:00:00Z\n");
  EXPECT_EQ(Mode(P(kept + "/hours")), 0600u);
  EXPECT_EQ(Read(kept + "/messages.html"), "hello");
  EXPECT_TRUE(log.HasLine("hours copied to " + kept +
                          "/hours before a new one is written; copy it back to keep it"));
  EXPECT_TRUE(log.HasLine("messages.html copied to " + kept +
                          "/messages.html before a new one is written; copy it back to keep it"));
  EXPECT_TRUE(log.HasLine("initialized file missing, re-initializing"));
  EXPECT_FALSE(log.HasLine("Laying out a new contest in " + dir.Path()));

  // A second reset within the same second keeps its contest apart.
  Write("points.log", "1577836802 y c 1\n");
  std::filesystem::remove(P("initialized"));
  // The clock has not moved, so the reset arrives at the same name, finds it taken and goes on to
  // "-1". It tries up to "-99" before it gives up.
  StateTesting::Refresh(*state);
  EXPECT_EQ(Read(kept + "-1/points.log"), "1577836802 y c 1\n");
  EXPECT_EQ(Read(kept + "/points.log"), "1577836801 x c 1\n");
}

// A view of the state directory whose renames fail, as on a full or read-only file system.
class NoRenameFs : public platform::ViewWrapper {
 public:
  using ViewWrapper::ViewWrapper;
  // Everything but the rename reaches the real directory, so the reset gets as far as making its
  // new directory and copying the operators' files. This view wraps the base-path view from
  // outside, so the error names the file relative to the state directory.
  Status Rename(const std::string& o, const std::string&) const override {
    return platform::Fail(platform::Error::FromErrno("rename", o, EROFS));
  }
};

TEST_F(StateTest, ResetWaitsWhileTheContestCannotBeKept) {
  Initialize();
  Write("points.log", "1577836801 x c 1\n");
  auto stuck = NewState(std::make_shared<NoRenameFs>(
      platform::NewBasePathFs(platform::NewOsFs(), dir.Path())));
  std::filesystem::remove(P("initialized"));
  StateTesting::Refresh(*stuck);
  // The points log is the first file to be moved, so the failure comes before anything has left
  // its place.
  EXPECT_EQ(Read("points.log"), "1577836801 x c 1\n");
  // With the marker still missing, the next refresh tries the reset again.
  EXPECT_FALSE(Exists("initialized"));
  EXPECT_TRUE(log.HasLine(
      "Can't keep the previous contest, not re-initializing: rename points.log: read-only file "
      "system"))
      << ::testing::PrintToString(log.Take());
  // Once the store can move files again, the reset goes ahead.
  StateTesting::Refresh(*state);
  EXPECT_TRUE(Exists("initialized"));
  EXPECT_EQ(Read("points.log"), "");
}

// An existing "teamids.txt" makes the O_EXCL open fail, and the list is left as it is. "hours"
// alone does not count as a contest: holdsContest looks for the contest's files, so the log speaks
// of a new layout, yet the schedule is still copied aside.
TEST_F(StateTest, OperatorsTeamIDsSurviveTheFirstStart) {
  Write("teamids.txt", "alpha\nbeta\n");
  Write("hours", "+ 2030-01-01T00:00:00Z\n");
  Initialize();
  EXPECT_EQ(Read("teamids.txt"), "alpha\nbeta\n");
  // A schedule written before the first start is replaced, but not lost.
  EXPECT_THAT(Entries("reset-20200101T000000Z"), ElementsAre("hours"));
  EXPECT_EQ(Read("reset-20200101T000000Z/hours"), "+ 2030-01-01T00:00:00Z\n");
  EXPECT_TRUE(log.HasLine("Laying out a new contest in " + dir.Path()));
  EXPECT_FALSE(log.HasLine("Previous contest kept in reset-20200101T000000Z"));
}

// The marker alone decides: while "initialized" exists, files that were changed, emptied or
// removed are not put back.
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

// After the removal the store's open descriptor still refers to the unlinked file, and events
// written there would be lost to readers of the directory. The reset closes it and opens
// "event.log" by name again, creating it.
TEST_F(StateTest, ReinitializationRecreatesARemovedEventLog) {
  Initialize();
  std::filesystem::remove(P("event.log"));
  std::filesystem::remove(P("initialized"));
  StateTesting::Refresh(*state);
  state->LogEvent("after reset");
  StateTesting::Loop loop(*state, std::chrono::hours(1));
  // The maintenance thread does the writing, so the test has to wait for the line instead of
  // reading the file once.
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
  // A name that climbs out of the directory is answered as not existing.
  EXPECT_TRUE(view.Stat("../outside").error().IsNotExist());
}

// A view that refuses to create files in one directory, naming the full
// path as the operating system's view does.
class ReadOnlyDirFs : public platform::ViewWrapper {
 public:
  ReadOnlyDirFs(platform::ViewPtr target, std::string dir)
      : ViewWrapper(std::move(target)), dir_(std::move(dir)) {}
  Result<platform::FilePtr> OpenFile(const std::string& n, int f, mode_t m) const override {
    // The added slash confines the match to names below the directory: for "teams", "teams/x" is
    // refused and "teams2" is not. Opens without O_CREAT pass, and so does making the directory
    // itself.
    if ((f & O_CREAT) && n.starts_with(dir_ + "/")) {
      return platform::Fail(platform::Error::FromErrno("open", n, EACCES));
    }
    return target_->OpenFile(n, f, m);
  }

 private:
  std::string dir_;
};

// A copy that cannot be written stops the reset before anything is moved
// or written anew.
TEST_F(StateTest, ResetWaitsWhileTheScheduleCannotBeCopied) {
  Initialize();
  Write("points.log", "1577836801 x c 1\n");
  Write("hours", "# mine\n");
  // The refusing view lies beneath the base-path view, so it sees full paths. The test's env is
  // handed over so that the reset directory gets the name refused here; making it succeeds, and
  // the first copy into it fails.
  auto stuck = NewState(platform::NewBasePathFs(
      std::make_shared<ReadOnlyDirFs>(platform::NewOsFs(), dir / "reset-20200101T000000Z"),
      dir.Path()), &env);
  std::filesystem::remove(P("initialized"));
  StateTesting::Refresh(*stuck);
  EXPECT_EQ(Read("hours"), "# mine\n");
  // Copies are made before moves, so a failed copy leaves the points log where it was.
  EXPECT_EQ(Read("points.log"), "1577836801 x c 1\n");
  EXPECT_FALSE(Exists("initialized"));
  EXPECT_TRUE(log.HasLine("Can't keep the previous contest, not re-initializing: open " +
                          (dir / "reset-20200101T000000Z/hours") + ": permission denied"))
      << ::testing::PrintToString(log.Take());
}

TEST(CheckStateDirectory, SaysWhatToFix) {
  testutil::TempDir dir;
  const auto os = platform::NewOsFs();
  // Runs the check on a view of `path` laid over `under` and returns the error's text, empty when
  // the check passes.
  const auto check = [&](platform::ViewPtr under, const std::string& path) {
    auto st = CheckStateDirectory(*platform::NewBasePathFs(std::move(under), path), path);
    return st ? std::string() : st.error().Text();
  };
  EXPECT_EQ(check(os, dir / "missing"),
            "state directory " + (dir / "missing") + " does not exist; create it");
  testutil::WriteText(dir / "file", "");
  EXPECT_THAT(check(os, dir / "file"), ::testing::HasSubstr("is not a directory"));

  EXPECT_EQ(check(os, dir.Path()), "");  // teams/ and the queue are not there yet
  std::filesystem::create_directory(dir / "teams");
  std::filesystem::create_directory(dir / "points.new");
  EXPECT_EQ(check(os, dir.Path()), "");
  EXPECT_TRUE(std::filesystem::is_empty(dir / "teams"));  // the probe is gone again

  for (const char* sub : {"teams", "points.new"}) {
    const std::string text = check(std::make_shared<ReadOnlyDirFs>(os, dir / sub), dir.Path());
    // The probe's name ends in the process ID, so the text is compared in two pieces: rfind at
    // position 0 tests the beginning, and the matcher below the end.
    EXPECT_EQ(text.rfind("cannot create and remove files in " + (dir / sub) + " (open " +
                             (dir / sub) + "/.veskd-write-check-",
                         0),
              0u)
        << text;
    EXPECT_THAT(text, ::testing::EndsWith(
                          ": permission denied); give the user veskd runs as write access to it"));
  }
  // The directory itself.
  const std::string parent = std::filesystem::path(dir.Path()).parent_path();
  // Refusing creation anywhere below the parent covers the state directory too. It is probed
  // before its subdirectories, so the error names it and not "teams".
  EXPECT_THAT(check(std::make_shared<ReadOnlyDirFs>(os, parent), dir.Path()),
              ::testing::StartsWith("cannot create and remove files in " + dir.Path() + " ("));

  // A points log left by an earlier run that cannot be appended to.
  std::filesystem::create_directory(dir / "logs");
  testutil::WriteText(dir / "logs/points.log", "");
  EXPECT_EQ(check(os, dir / "logs"), "");
  struct NoAppendFs : platform::ViewWrapper {
    using ViewWrapper::ViewWrapper;
    Result<platform::FilePtr> OpenFile(const std::string& n, int f, mode_t m) const override {
      // The probes create files without O_APPEND and still succeed, so the check gets as far as
      // the logs, which it opens for appending without O_CREAT.
      if ((f & O_APPEND) && n.ends_with("/points.log")) {
        return platform::Fail(platform::Error::FromErrno("open", n, EACCES));
      }
      return target_->OpenFile(n, f, m);
    }
  };
  EXPECT_EQ(check(std::make_shared<NoAppendFs>(os), dir / "logs"),
            "cannot append to " + (dir / "logs/points.log") + " (open " +
                (dir / "logs/points.log") +
                ": permission denied); give the user veskd runs as write access to it");
}

// Clients see the state files named within the state directory; the log
// keeps where they are.
TEST(StateErrors, NamePathsWithinTheStateDirectory) {
  testutil::TempDir dir;
  testutil::LogCapture log;
  auto view = platform::NewBasePathFs(
      std::make_shared<ReadOnlyDirFs>(platform::NewOsFs(), dir / "teams"), dir.Path());
  auto state = NewState(view);
  StateTesting::Refresh(*state);
  // Replaces the drawn IDs with a known one, so that the registration passes the ID check and
  // fails on writing the team file.
  testutil::WriteText(dir / "teamids.txt", "team1\n");
  auto st = state->SetTeamName("team1", "A");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "open teams/team1: permission denied");
  EXPECT_TRUE(log.HasLine("open " + (dir / "teams/team1") + ": permission denied"));
}

// O_CREAT makes a file but not its missing parent directory, so opening "event.log" fails and
// NewState ends the process. EXPECT_EXIT runs this in a child process and looks for the file's
// name in what the child writes to standard error.
TEST(NewState, EndsTheProcessWithoutAStateDirectory) {
  EXPECT_EXIT(testutil::OpenState("/nonexistent/veskd-state"), ::testing::ExitedWithCode(1),
              "event.log");
}

}  // namespace
}  // namespace veskd
