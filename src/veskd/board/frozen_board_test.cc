// The frozen board against the plain export of the awards a team is shown
// (with the puzzles of the whole log), on a small contest and a generated one
// that takes both ways of joining a team's own later awards; what a frozen
// document and its validator give away of the awards they do not show; the
// freeze following the clock; the feed frozen with the board.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "veskd/board/export_testing.h"

namespace veskd {
namespace {

// The store with the points log cut to what `team` is shown of a board
// frozen at `freeze`.
class ShownLog : public StateProvider {
 public:
  ShownLog(std::shared_ptr<State> state, std::string team, platform::UnixTime freeze)
      : state_(std::move(state)), team_(std::move(team)), freeze_(freeze) {}
  award::List PointsLog() override {
    award::List shown;
    for (award::T& a : state_->PointsLog()) {
      if (a.TeamID == team_ || ShownWhenFrozen(a.When, freeze_)) shown.push_back(std::move(a));
    }
    return shown;
  }
  Result<std::string> TeamName(const std::string& id) override { return state_->TeamName(id); }
  std::string Messages() override { return state_->Messages(); }
  Status AwardPoints(const std::string&, const std::string&, int64_t) override { return {}; }
  void LogEvent(const std::string&) override {}
  void Maintain(platform::Duration) override {}
  Status SetTeamName(const std::string&, const std::string&) override { return {}; }

 private:
  std::shared_ptr<State> state_;
  std::string team_;
  platform::UnixTime freeze_;
};

class FreezeTest : public testutil::ExportTest {
 protected:
  void Freeze(int64_t at) { Write("freeze", platform::FormatRFC3339(platform::FromUnix(at)) + "\n"); }
  // The frozen document by the plain rules.
  std::string Reference(const std::string& id, int64_t freeze) {
    auto shown = std::make_shared<ShownLog>(state, id, platform::UnixTime{freeze, 0});
    StateExport ref =
        NewVeskServer(server->Config, nullptr, shown, {puzzles})->NewHandler("", id).ExportState();
    ref.Puzzles = server->NewHandler("", id).ExportState().Puzzles;
    return ref.ToJSON();
  }
  void ExpectReference(const std::vector<std::string>& ids, int64_t freeze) {
    for (const auto& id : ids) ASSERT_EQ(Shared(id), Reference(id, freeze)) << "team " << id;
  }
  std::string ETag(const std::string& id) { return server->NewHandler("", id).SharedExport().ETag; }
};

TEST_F(FreezeTest, ShowsOthersUpToTheFreezeAndOwnAwardsAlways) {
  Write("points.log",
        "10 T1 crypto 1\n11 S crypto 1\n20 T2 crypto 2\n21 S crypto 3\n15 T3 web 2\n");
  Team("S", "Self\n");
  Team("T1", "One\n");
  Team("T2", "Two\n");
  Team("T3", "Three\n");
  Serve({{"crypto", {1, 2, 3, 4}}, {"web", {2, 4}}});
  Freeze(15);
  // T2 is not shown at all, and T3 is keyed by its place in what S is shown;
  // the puzzles are those of the whole log.
  const std::string want =
      R"({"Config":{"Devel":false},"Messages":"\u003c!-- messages.html: put client broadcast )"
      R"(messages here. --\u003e\n","TeamNames":{"0":"One","3":"Three","self":"Self"},)"
      R"("PointsLog":[[10,"0","crypto",1],[11,"self","crypto",1],[21,"self","crypto",3],)"
      R"([15,"3","web",2]],"Puzzles":{"crypto":[1,2,3,4],"web":[2,4]}})";
  EXPECT_EQ(Shared("S"), want);
  EXPECT_NE(Shared("T1").find(R"("TeamNames":{"1":"Self","2":"Three","self":"One"})"),
            std::string::npos);
  ExpectReference({"S", "T1", "T2", "T3", "", "unknown"}, 15);
  Serve(puzzles->inventory, true);
  ExpectReference({"S", "T1", "T2", "T3"}, 15);
}

TEST_F(FreezeTest, FollowsTheClockAndTheFile) {
  Write("points.log", "1577836750 a web 1\n1577836950 b web 2\n");
  Team("a", "Alpha\n");
  Team("b", "Beta\n");
  Serve({{"web", {1, 2, 3}}});
  const int64_t at = kStart + 100;
  Freeze(at);
  now = at - 1;
  EXPECT_EQ(Shared("a"), Plain("a"));
  const std::string open = ETag("a");
  now = at;
  EXPECT_EQ(Shared("a"), Reference("a", at));
  EXPECT_EQ(Shared("a").find("Beta"), std::string::npos);
  EXPECT_NE(ETag("a"), open);
  // Another time, written in place with the same size.
  Freeze(at + 1000);
  EXPECT_EQ(Shared("a"), Plain("a"));
  Freeze(at);
  EXPECT_EQ(Shared("a"), Reference("a", at));
  std::remove(P("freeze").c_str());
  EXPECT_EQ(Shared("a"), Plain("a"));
  EXPECT_EQ(ETag("a"), open);
}

TEST_F(FreezeTest, AwardsNotShownChangeNeitherDocumentNorETag) {
  Write("points.log", "10 a web 1\n11 b web 2\n12 a misc 5\n");
  Team("a", "Alpha\n");
  Team("b", "Beta\n");
  Team("c", "Gamma\n");
  Serve({{"web", {1, 2, 3}}, {"misc", {5, 10}}});
  Freeze(20);
  const std::string doc = Shared("a"), tag = ETag("a");
  const std::string feed = *server->NewHandler("", "").CtftimeFeed();
  // A new team and a known one score after the freeze, below the maxima.
  for (const char* line : {"30 c web 1\n", "31 b misc 5\n", "32 c misc 5\n"}) {
    std::ofstream(P("points.log"), std::ios::app) << line;
    SCOPED_TRACE(line);
    EXPECT_EQ(Shared("a"), doc);
    EXPECT_EQ(ETag("a"), tag);
    EXPECT_EQ(*server->NewHandler("", "").CtftimeFeed(), feed);
  }
  EXPECT_EQ(Shared("c").find("Gamma"), Shared("c").find(R"("self":"Gamma")") + 8);
  // Opening a puzzle is what a frozen board still shows.
  std::ofstream(P("points.log"), std::ios::app) << "33 b web 2\n34 c misc 10\n";
  const std::string opened = Shared("a");
  EXPECT_EQ(opened.substr(0, opened.find("\"Puzzles\"")), doc.substr(0, doc.find("\"Puzzles\"")));
  EXPECT_NE(opened.find(R"("misc":[5,10,0])"), std::string::npos);
  EXPECT_NE(ETag("a"), tag);
  EXPECT_EQ(*server->NewHandler("", "").CtftimeFeed(), feed);
  // Its own later award is the asking team's to see.
  std::ofstream(P("points.log"), std::ios::app) << "35 a web 3\n";
  EXPECT_NE(Shared("a").find(R"([35,"self","web",3])"), std::string::npos);
  ExpectReference({"a", "b", "c"}, 20);
}

// A frozen document is offered gzip-encoded like an unfrozen one (Shared
// checks that it inflates to the same bytes), with the same validator marked;
// awards it does not show keep both, and the board built again for them
// keeps the shown log, whose compressed blocks go with it.
TEST_F(FreezeTest, FrozenDocumentsAreGzipEncodedToo) {
  Write("points.log", "10 a web 1\n11 b web 2\n12 a misc 5\n");
  Team("a", "Alpha\n");
  Team("b", "Beta\n");
  Serve({{"web", {1, 2, 3}}, {"misc", {5, 10}}});
  Freeze(20);
  auto frozen = [&](const std::string& id) { return server->NewHandler("", id).SharedExport(); };
  const TeamExport before = frozen("a");
  ASSERT_TRUE(before.Frozen);
  ASSERT_TRUE(before.CanGzip());
  EXPECT_EQ(before.GzipETag(), before.ETag.substr(0, before.ETag.size() - 1) + "-gz\"");
  const std::string doc = Shared("a");

  std::ofstream(P("points.log"), std::ios::app) << "30 b web 1\n";
  const TeamExport unseen = frozen("a");
  ASSERT_NE(unseen.Frozen, before.Frozen);
  EXPECT_EQ(unseen.Frozen->Shown().Snapshot().Log, before.Frozen->Shown().Snapshot().Log);
  EXPECT_EQ(Shared("a"), doc);
  EXPECT_EQ(unseen.GzipETag(), before.GzipETag());

  std::ofstream(P("points.log"), std::ios::app) << "31 a misc 10\n";
  const TeamExport own = frozen("a");
  EXPECT_NE(own.GzipETag(), before.GzipETag());
  EXPECT_NE(Shared("a"), doc);
  for (const char* id : {"a", "b", "", "unknown"}) {
    const TeamExport e = frozen(id);
    EXPECT_TRUE(e.CanGzip()) << id;
    EXPECT_EQ(testutil::Gunzip(testutil::Joined(e.Gzip().parts)), e.JSON()) << id;
  }
  ExpectReference({"a", "b", "", "unknown"}, 20);
}

TEST_F(FreezeTest, GeneratedContest) {
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  std::vector<std::string> ids;
  for (int t = 0; t < 100; ++t) {
    ids.push_back(fmt::format("team{}", t));
    if (t % 9 != 4) Team(ids.back(), fmt::format("Team <{}> \xc3\xa9\n", t));
  }
  std::vector<Category> inventory;
  for (int c = 0; c < 5; ++c) {
    Category cat{fmt::format("cat{}", c), {}};
    for (int p = 1; p <= 40; ++p) cat.Puzzles.push_back(p);
    inventory.push_back(cat);
  }
  // Mostly in time order, with one award in twenty written out of it.
  constexpr int64_t kBase = 1700000000;
  constexpr int kAwards = 5000;
  const int64_t freeze = kBase + kAwards * 3 / 4;
  std::uniform_int_distribution<int> team(0, 99), cat(0, 5), points(1, 42), jitter(-40, 40);
  std::vector<award::T> awards;
  for (int i = 0; i < kAwards; ++i) {
    const int64_t when = kBase + i + (i % 20 == 7 ? jitter(rng) : 0);
    awards.push_back({when, ids[team(rng)], fmt::format("cat{}", cat(rng)), points(rng)});
  }
  // Certainly one award made after the freeze ahead of shown ones.
  awards[freeze - kBase - 10].When = freeze + 10;
  std::string log;
  for (const award::T& a : awards) log += a.String() + "\n";
  Write("points.log", log);
  Serve(inventory);
  Freeze(freeze);
  now = freeze + 1;
  // Both ways are taken: teams whose later awards all follow the last shown
  // one, and teams with one before it.
  size_t lastShown = 0;
  for (size_t i = 0; i < awards.size(); ++i) {
    if (awards[i].When <= freeze) lastShown = i;
  }
  std::set<std::string> appended, encoded;
  for (size_t i = 0; i < awards.size(); ++i) {
    if (awards[i].When > freeze) (i < lastShown ? encoded : appended).insert(awards[i].TeamID);
  }
  for (const auto& id : encoded) appended.erase(id);
  EXPECT_FALSE(encoded.empty());
  EXPECT_FALSE(appended.empty());
  std::vector<std::string> asking = ids;
  asking.insert(asking.end(), {"", "unknown"});
  testutil::LogCapture quiet;
  // Shared compares each frozen document with its gzip member.
  ASSERT_TRUE(server->NewHandler("", ids[0]).SharedExport().CanGzip());
  ExpectReference(asking, freeze);
  Serve(inventory, true);
  ExpectReference(asking, freeze);
}

}  // namespace
}  // namespace veskd
