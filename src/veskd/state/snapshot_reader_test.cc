// The store's snapshot: shared while the files are unchanged, read again
// incrementally after an append, and the points log's lines written to the
// log once for each version of the file.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <random>
#include <utility>

#include "platform/lines.h"

#include "veskd/state/testutil.h"

namespace veskd {
namespace {

class SnapshotTest : public testutil::StateTest {
 protected:
  SnapshotTest() {
    Initialize();
    log.Clear();
  }
  static std::vector<std::string> Lines(const PointsLogVersion& v) {
    std::vector<std::string> out;
    for (const auto& a : v.Awards()) out.push_back(a.String());
    return out;
  }
  // The awards as a store opened afresh reads them; its echo is dropped.
  std::vector<std::string> FreshLines() {
    auto lines = Lines(*testutil::OpenState(dir.Path())->Snapshot()->Log);
    log.Clear();
    return lines;
  }
};

TEST_F(SnapshotTest, TheLogEchoComesOncePerVersion) {
  Write("points.log", "1 a web 1\nbad\n");
  auto first = state->Snapshot();
  EXPECT_EQ(state->Snapshot(), first);
  (void)state->PointsLog();
  // The awards are counted, not written: each names its team's ID. The store
  // read the empty log before, so this is an append to it.
  const std::vector<std::string> echo = {"Skipping malformed award line bad: expected integer",
                                         "Points log: 1 more award, 1 in all"};
  EXPECT_EQ(log.Take(), echo);

  // An append: only the new line is read and counted.
  std::ofstream(P("points.log"), std::ios::app) << "2 b web 2\n";
  auto second = state->Snapshot();
  EXPECT_NE(second, first);
  EXPECT_EQ(second->Log->Size(), 2u);
  EXPECT_EQ(log.Take(), std::vector<std::string>{"Points log: 1 more award, 2 in all"});

  // A merge is counted once, at the refresh that made it.
  Register("t");
  log.Clear();
  ASSERT_TRUE(state->AwardPoints("t", "web", 3));
  StateTesting::Refresh(*state);
  (void)state->Snapshot();
  const std::vector<std::string> merge = {"Award: 1577836800 t web 3",
                                          "Points log: 1 more award, 3 in all"};
  EXPECT_EQ(log.Take(), merge);

  // An edit is a new version, read and counted in full.
  Write("points.log", "1 a web 1\n");
  (void)state->Snapshot();
  (void)state->Snapshot();
  EXPECT_EQ(log.Take(), std::vector<std::string>{"Points log read: 1 award"});
}

// The lookup for threads that must not block reads nothing: a change it
// finds is left to Snapshot(), and until then every such lookup declines.
TEST_F(SnapshotTest, TheLookupThatMustNotBlockLeavesEveryChangeToSnapshot) {
  Write("points.log", "1 a web 1\n");
  Register("a", "Alpha");
  auto first = state->Snapshot();
  EXPECT_EQ(state->SnapshotIfReady(), first);

  const std::vector<std::function<void()>> edits = {
      [&] { std::ofstream(P("points.log"), std::ios::app) << "2 b web 2\n"; },
      [&] { Write("messages.html", "<p>news</p>"); },
      [&] { Write("teams/a", "Renamed"); },
  };
  for (size_t i = 0; i < edits.size(); ++i) {
    SCOPED_TRACE(i);
    auto before = state->Snapshot();
    edits[i]();
    EXPECT_EQ(state->SnapshotIfReady(), nullptr);
    EXPECT_EQ(state->SnapshotIfReady(), nullptr);
    auto after = state->Snapshot();
    EXPECT_NE(after, before);
    EXPECT_EQ(state->SnapshotIfReady(), after);
  }
  EXPECT_EQ(state->Snapshot()->Log->Size(), 2u);
  EXPECT_EQ(*state->Snapshot()->Messages, "<p>news</p>");
  EXPECT_EQ(state->Snapshot()->Names->Names.at("a"), "Renamed");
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

// Versions of the points log, one after another, each reached by an edit:
// the store reads each as a store opened afresh does, keeps the version it
// has when the bytes are unchanged, extends it after an append, and logs
// the malformed lines and the count of the awards it reads for the first time.
TEST_F(SnapshotTest, EachVersionOfTheLogReadsAsAFreshStoreReadsIt) {
  namespace fs = std::filesystem;
  const std::string overLong(platform::LineReader::kMaxLine + 1, 'x');
  std::string many;
  for (int i = 0; i < 12000; ++i) {
    many += fmt::format("{} team{} cat{} {}\n", 1700000000 + i, i % 300, i % 7, i % 40);
  }
  struct Step {
    std::string name;
    std::function<void()> edit;
    std::string kept;  // "same", "extended" or "new": what becomes of the version
    std::vector<std::string> echo;
  };
  auto append = [&](const std::string& text) { std::ofstream(P("points.log"), std::ios::app) << text; };
  auto replace = [&](const std::string& text) {
    Write("points.log.new", text);
    fs::rename(P("points.log.new"), P("points.log"));
  };
  const std::vector<Step> steps = {
      {"written over the empty log", [&] { Write("points.log", "1 a web 1\n2 b web 2\n"); },
       "extended", {"Points log: 2 more awards, 2 in all"}},
      {"the same bytes by rename", [&] { replace("1 a web 1\n2 b web 2\n"); }, "same", {}},
      {"touched", [&] { fs::last_write_time(P("points.log"), fs::file_time_type::clock::now()); },
       "same", {}},
      {"appended", [&] { append("3 c web 3\n"); }, "extended", {"Points log: 1 more award, 3 in all"}},
      {"a line begun", [&] { append("4 d web"); }, "extended",
       {"Skipping malformed award line 4 d web: unexpected EOF"}},
      {"the line read so far", [&] { append(" 4"); }, "extended",
       {"Points log: 1 more award, 4 in all"}},
      // The award the unfinished line gave is no longer in the log.
      {"the line ended", [&] { append("0\r\n"); }, "new", {"Points log: 1 more award, 4 in all"}},
      {"an over-long line and one after it", [&] { append(overLong + "\n5 e web 5\n"); },
       "extended", {}},
      {"appended after the over-long line", [&] { append("6 f web 6\n"); }, "extended", {}},
      {"the over-long line taken out",
       [&] { replace("1 a web 1\n2 b web 2\n3 c web 3\n4 d web 40\r\n5 e web 5\n6 f web 6\n"); },
       "new", {"Points log read: 6 awards"}},
      {"one byte changed in place",
       [&] { Write("points.log", "1 a web 1\n2 b web 9\n3 c web 3\n4 d web 40\r\n5 e web 5\n6 f web 6\n"); },
       "new", {"Points log read: 6 awards"}},
      {"a long log", [&] { Write("points.log", many); }, "new", {"Points log read: 12000 awards"}},
      {"a long log appended to", [&] { append("7 g web 7\n"); }, "extended",
       {"Points log: 1 more award, 12001 in all"}},
  };
  auto previous = state->Snapshot()->Log;
  log.Clear();
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.edit();
    const auto now = state->Snapshot()->Log;
    EXPECT_EQ(log.Take(), step.echo);
    if (step.kept == "same") {
      EXPECT_EQ(now, previous);
    } else {
      EXPECT_NE(now, previous);
      EXPECT_EQ(now->Extends(*previous), step.kept == "extended");
    }
    EXPECT_EQ(Lines(*now), FreshLines());
    previous = now;
  }
}

// Random edits of the points log, each followed at once by a look (often
// within the file system's timestamp tick, and some while the writer still
// holds the file open, so that its close comes after the reading): every
// snapshot reads as a fresh store reads, unchanged bytes keep the version
// and log nothing, and an append of whole lines extends it and logs their count.
TEST_F(SnapshotTest, RandomEditsOfTheLogReadAsAFreshStoreReadsThem) {
  std::mt19937 rng(7);
  auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  auto line = [&] {
    return fmt::format("{} t{} cat{} {}", 1700000000 + pick(1000), pick(40), pick(5), pick(90));
  };
  std::string bytes;  // what points.log holds
  Write("points.log", bytes);
  auto previous = state->Snapshot()->Log;
  log.Clear();
  for (int round = 0; round < 400; ++round) {
    SCOPED_TRACE(round);
    const std::string before = bytes;
    std::vector<std::string> appended;  // whole lines appended to a log that ended in one
    bool closeAfterLook = false;
    const int fd = ::open(P("points.log").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    switch (pick(7)) {
      case 0:
      case 1: {  // whole lines appended
        std::string add;
        for (size_t n = 1 + pick(3); n > 0; --n) {
          appended.push_back(line());
          add += appended.back() + "\n";
        }
        if (!bytes.empty() && bytes.back() != '\n') appended.clear();
        ASSERT_EQ(::pwrite(fd, add.data(), add.size(), static_cast<off_t>(bytes.size())),
                  static_cast<ssize_t>(add.size()));
        bytes += add;
        closeAfterLook = pick(2) == 0;
        break;
      }
      case 2: {  // part of a line
        const std::string l = line();
        const std::string add = l.substr(0, 1 + pick(l.size()));
        ASSERT_EQ(::pwrite(fd, add.data(), add.size(), static_cast<off_t>(bytes.size())),
                  static_cast<ssize_t>(add.size()));
        bytes += add;
        break;
      }
      case 3: {  // one byte changed in place
        if (bytes.empty()) break;
        const size_t at = pick(bytes.size());
        const char c = bytes[at] == '\n' ? '\n' : static_cast<char>('0' + pick(10));
        ASSERT_EQ(::pwrite(fd, &c, 1, static_cast<off_t>(at)), 1);
        bytes[at] = c;
        break;
      }
      case 4: {  // cut back to a random byte
        const size_t to = bytes.empty() ? 0 : pick(bytes.size());
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(to)), 0);
        bytes.resize(to);
        break;
      }
      case 5:  // opened and closed, bytes as they were
        closeAfterLook = true;
        break;
      default:  // the same bytes written over themselves
        if (!bytes.empty()) {
          ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
        }
        break;
    }
    if (!closeAfterLook) ::close(fd);
    auto now = state->Snapshot()->Log;
    if (closeAfterLook) {
      ::close(fd);
      EXPECT_EQ(state->Snapshot()->Log, now);
    }
    const std::vector<std::string> echo = log.Take();
    if (bytes == before) {
      EXPECT_EQ(now, previous);
      EXPECT_EQ(echo, std::vector<std::string>{});
    } else if (!appended.empty()) {
      EXPECT_TRUE(now->Extends(*previous));
      EXPECT_EQ(echo, std::vector<std::string>{fmt::format(
                          "Points log: {} more award{}, {} in all", appended.size(),
                          appended.size() == 1 ? "" : "s", now->Size())});
    }
    ASSERT_EQ(Lines(*now), FreshLines());
    previous = now;
  }
}

// A view of the state directory that the store cannot watch, so that it
// checks the files themselves.
class Unwatched : public platform::ViewWrapper {
 public:
  using ViewWrapper::ViewWrapper;
};

// A view that runs an edit right after one stat of the points log, as when
// a writer appends between the store's stat and its reading.
class EditAfterStat : public platform::ViewWrapper {
 public:
  using ViewWrapper::ViewWrapper;
  platform::Result<platform::FileInfo> Stat(const std::string& n) const override {
    auto info = target_->Stat(n);
    if (n == "points.log" && edit) std::exchange(edit, nullptr)();
    return info;
  }
  mutable std::function<void()> edit;
};

// Lines appended after the stat that finds the log changed are read as an
// append, not as a new version echoed whole.
TEST_F(SnapshotTest, AnAppendAfterTheStatIsReadAsAnAppend) {
  Write("points.log", "1 a web 1\n2 b web 2\n");
  auto view = std::make_shared<EditAfterStat>(platform::NewBasePathFs(platform::NewOsFs(), dir.Path()));
  state = NewState(view);
  auto first = state->Snapshot()->Log;
  log.Clear();
  // A change of the file's times alone: the store must look at the bytes.
  std::filesystem::last_write_time(P("points.log"), std::filesystem::file_time_type::clock::now());
  view->edit = [&] { std::ofstream(P("points.log"), std::ios::app) << "3 c web 3\n"; };
  auto next = state->Snapshot()->Log;
  EXPECT_EQ(view->edit, nullptr);
  EXPECT_TRUE(next->Extends(*first));
  EXPECT_EQ(next->Size(), 3u);
  EXPECT_EQ(log.Take(), std::vector<std::string>{"Points log: 1 more award, 3 in all"});
  EXPECT_EQ(state->Snapshot()->Log, next);
  EXPECT_EQ(log.Take(), std::vector<std::string>{});
}

class TeamNamesTest : public SnapshotTest, public ::testing::WithParamInterface<bool> {};

// Hand edits of the team files while the names of the log's teams are held:
// the next snapshot and TeamName read every team as a store opened afresh
// does. With the watch, only the file named by an event is read again; the
// others must keep their names.
TEST_P(TeamNamesTest, EditsOfTeamFilesShowInTheNextSnapshot) {
  if (GetParam()) {
    state = NewState(
        std::make_shared<Unwatched>(platform::NewBasePathFs(platform::NewOsFs(), dir.Path())));
  }
  namespace fs = std::filesystem;
  const std::vector<std::pair<std::string, std::function<void()>>> edits = {
      {"rewrite in place", [&] { Write("teams/a", "Gamma\n"); }},
      {"append", [&] { std::ofstream(P("teams/b"), std::ios::app) << "Two\n"; }},
      {"replace by rename",
       [&] {
         Write("a.new", "Delta\n");
         fs::rename(P("a.new"), P("teams/a"));
       }},
      {"remove", [&] { fs::remove(P("teams/b")); }},
      {"register a team of the log", [&] { ASSERT_TRUE(state->SetTeamName("c", "Cee")); }},
      {"replace the directory",
       [&] {
         fs::rename(P("teams"), P("teams.old"));
         fs::create_directory(P("teams"));
         Write("teams/b", "Epsilon\n");
       }},
  };
  Write("points.log", "1 a web 1\n2 c web 2\n3 b web 1\n");
  Write("teamids.txt", "a\nb\nc\n");
  for (const auto& [name, edit] : edits) {
    SCOPED_TRACE(name);
    fs::remove_all(P("teams"));
    fs::remove_all(P("teams.old"));
    fs::create_directory(P("teams"));
    Write("teams/a", "Alpha\n");
    Write("teams/b", "Beta\n");
    const auto before = state->Snapshot();
    ASSERT_EQ(before->Names->Names.at("a"), "Alpha");
    ASSERT_EQ(before->Names->Names.at("b"), "Beta");
    ASSERT_EQ(*state->TeamName("a"), "Alpha");
    ASSERT_EQ(*state->TeamName("b"), "Beta");

    edit();
    const auto fresh = testutil::OpenState(dir.Path());
    EXPECT_EQ(state->Snapshot()->Names->Names, fresh->Snapshot()->Names->Names);
    for (const std::string team : {"a", "b", "c"}) {
      auto got = state->TeamName(team), want = fresh->TeamName(team);
      ASSERT_EQ(got.has_value(), want.has_value()) << team;
      if (want) {
        EXPECT_EQ(*got, *want) << team;
      } else {
        EXPECT_EQ(got.error().Text(), want.error().Text()) << team;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Watched, TeamNamesTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Unwatched" : "Watched"; });

}  // namespace
}  // namespace veskd
