// What a team's document and the standings feed show of the hints bought:
// nothing without purchases, own purchases always, others' under their keys
// where the board names them, and on a frozen board only up to the freeze.
#include "veskd/board/hints_member.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>

#include "veskd/board/export_testing.h"
#include "veskd/board/rules.h"

namespace veskd {
namespace {

class HintsMemberTest : public testutil::ExportTest {
 protected:
  HintsMemberTest() {
    Write("points.log", "10 a web 100\n11 b web 200\n20 c web 300\n");
    for (const char* id : {"a", "b", "c", "d"}) Team(id, std::string("Team ") + id + "\n");
    Serve({{"web", {100, 200, 300, 400}}});
  }
  void Freeze(int64_t at) { Write("freeze", platform::FormatRFC3339(platform::FromUnix(at)) + "\n"); }
  std::string ETag(const std::string& id) { return server->NewHandler("", id).SharedExport().ETag; }
  std::string Feed() { return *server->NewHandler("", "").CtftimeFeed(); }
  // The member as the document of `id` ends with it.
  std::string Member(const std::string& id) {
    const std::string doc = Shared(id);
    const size_t at = doc.find(R"(,"Hints":)");
    return at == std::string::npos ? "" : doc.substr(at, doc.size() - 1 - at);
  }
};

TEST_F(HintsMemberTest, NoPurchasesLeaveEveryByteAsItWas) {
  const std::string feed = Feed();
  EXPECT_EQ(Shared("a"), Plain("a"));
  Write("hints.log", "");
  EXPECT_EQ(Shared("a"), Plain("a"));
  EXPECT_EQ(Feed(), feed);
  // A purchase only a frozen board hides leaves no empty member behind.
  Write("hints.log", "30 b web 200 1 150\n");
  Freeze(20);
  EXPECT_EQ(Member("a"), "");
  EXPECT_EQ(Feed(), feed);
}

TEST_F(HintsMemberTest, OwnPurchasesAlwaysOthersWhereTheBoardNamesThem) {
  const std::string before = ETag("a");
  Write("hints.log",
        "12 a web 100 1 5\n13 b web 200 1 150\n14 d web 100 1 2\n25 b web 200 2 60\n");
  // d has no award, so no key: its purchase shows to d alone.
  EXPECT_EQ(Member("a"),
            R"(,"Hints":[[12,"self","web",100,1,5],[13,"1","web",200,1,150],)"
            R"([25,"1","web",200,2,60]])");
  EXPECT_EQ(Member("d"),
            R"(,"Hints":[[12,"0","web",100,1,5],[13,"1","web",200,1,150],)"
            R"([25,"1","web",200,2,60],[14,"self","web",100,1,2]])");
  EXPECT_NE(ETag("a"), before);

  Freeze(20);
  now = 40;
  std::ofstream(P("hints.log"), std::ios::app) << "30 a web 100 2 1\n";
  EXPECT_EQ(Member("a"),
            R"(,"Hints":[[12,"self","web",100,1,5],[13,"1","web",200,1,150],)"
            R"([30,"self","web",100,2,1]])");
  EXPECT_EQ(Member("b"),
            R"(,"Hints":[[12,"0","web",100,1,5],[13,"self","web",200,1,150],)"
            R"([25,"self","web",200,2,60]])");
  // Purchases the frozen board hides leave a's document and validator alone.
  const std::string doc = Shared("a"), tag = ETag("a");
  std::ofstream(P("hints.log"), std::ios::app) << "31 b web 200 3 1\n32 c web 300 1 1\n";
  EXPECT_EQ(Shared("a"), doc);
  EXPECT_EQ(ETag("a"), tag);
  EXPECT_NE(Member("b").find(R"([31,"self","web",200,3,1])"), std::string::npos);
}

// The shared encoding gives every team the bytes of the plain one, on a
// generated board: teams with and without awards, purchases before and after
// the freeze, several per team.
TEST(SharedHintsTest, GivesEveryTeamThePlainMember) {
  auto log = std::make_shared<PointsLogVersion>();
  for (int i = 0; i < 300; ++i) {
    log->Add(1000 + i * 7 % 500, fmt::format("t{}", i % 40), fmt::format("c{}", i % 3), i % 9 + 1);
  }
  auto snap = std::make_shared<StateSnapshot>();
  snap->Log = log;
  snap->Names = std::make_shared<TeamNamesVersion>();
  snap->Messages = std::make_shared<const std::string>();
  const auto pieces = ExportPieces::Build(snap, {}, {}, nullptr);
  std::string text;
  for (int i = 0; i < 200; ++i) {
    // Teams t40 to t49 have no award; "t1" buys most.
    text += fmt::format("{} t{} c{} {} {} {}\n", 900 + i * 13 % 800, i % 3 == 0 ? 1 : i % 50,
                        i % 3, i % 9 + 1, i % 4 + 1, i % 6);
  }
  const auto hints = HintsVersion::Read(text);
  for (std::optional<platform::UnixTime> freeze :
       {std::optional<platform::UnixTime>(), std::optional(platform::UnixTime{1300, 0})}) {
    const auto shared = SharedHints::Build(hints, *pieces, freeze);
    for (int t = 0; t < 52; ++t) {
      const std::string team = fmt::format("t{}", t);
      EXPECT_EQ(shared->MemberFor(team), HintsMember(*hints, team, *pieces, freeze))
          << team << (freeze ? " frozen" : "");
    }
    EXPECT_EQ(shared->MemberFor(""), HintsMember(*hints, "", *pieces, freeze));
  }
}

// A revoked team's document is joined from pieces of its own; asking for it
// between two of another team's requests changes neither that team's bytes
// nor its validator, while the revoked team's purchases leave the others'.
TEST_F(HintsMemberTest, RevokedTeamsKeepOthersValidatorsSteady) {
  auto rules = std::make_shared<RulesSource>();
  RuleFiles files;
  files.revoked = {true, std::nullopt, "b\n"};
  {
    testutil::LogCapture quiet;
    rules->Update(files);
  }
  server = NewVeskServer({}, nullptr, state, {puzzles}, rules);
  Write("hints.log", "12 a web 100 1 5\n13 b web 200 1 150\n");
  const std::string doc = Shared("a"), tag = ETag("a");
  EXPECT_EQ(Member("a"), R"(,"Hints":[[12,"self","web",100,1,5]])");
  EXPECT_NE(Member("b").find(R"([13,"self","web",200,1,150])"), std::string::npos);
  EXPECT_EQ(Shared("a"), doc);
  EXPECT_EQ(ETag("a"), tag);
  std::ofstream(P("hints.log"), std::ios::app) << "14 a web 100 2 1\n";
  EXPECT_NE(ETag("a"), tag);
}

TEST_F(HintsMemberTest, TheFeedTakesTheCostsOffTheTotals) {
  Write("hints.log",
        "12 a web 100 1 5\n13 b web 200 1 150\n14 d web 100 1 2\n25 b web 200 2 60\n");
  // b falls to -10 and leaves the standings; a reached 95 with its purchase.
  EXPECT_EQ(Feed(),
            R"({"tasks":["web 100","web 200","web 300","web 400"],"standings":[)"
            R"({"pos":1,"team":"Team c","score":300,"taskStats":{"web 300":)"
            R"({"points":300,"time":20}},"lastAccept":20},)"
            R"({"pos":2,"team":"Team a","score":95,"taskStats":{"web 100":)"
            R"({"points":100,"time":10}},"lastAccept":12}]})");
  // Frozen at 20, b's second purchase is not counted yet.
  Freeze(20);
  const std::string frozen = Feed();
  EXPECT_NE(frozen.find(R"("pos":3,"team":"Team b","score":50,)"), std::string::npos) << frozen;
  EXPECT_NE(frozen.find(R"("lastAccept":13})"), std::string::npos) << frozen;
}

}  // namespace
}  // namespace veskd
