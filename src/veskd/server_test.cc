/*
 * Runs request handlers against a fake store and a fake puzzle provider, checking the exported
 * document, puzzle access, answers and registration. The fixture refills both fakes before each
 * test, and the server shares them, so a change to the log or names between two calls shows in the
 * next one. Most expected values follow from the fixture's five awards and four categories.
 */
#include "veskd/server.h"

#include <gtest/gtest.h>

#include "veskd/fakes_testing.h"

namespace veskd {
namespace {

using testutil::FakePuzzles;
using testutil::FakeState;

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state = std::make_shared<FakeState>();
    puzzles = std::make_shared<FakePuzzles>();
    state->names = {{"S", "Self team"}, {"T1", "One"}, {"T2", "<Two>"}};
    // The highest awards are 2 in crypto and 5 in forensics, with none in web or misc. The
    // unlocking results below rest on these.
    state->log = {{10, "T1", "crypto", 1},
                  {11, "S", "crypto", 1},
                  {12, "T1", "crypto", 2},
                  {13, "T2", "forensics", 5},
                  {14, "T1", "forensics", 5}};
    puzzles->inventory = {{"crypto", {1, 2, 3, 4}},
                          {"forensics", {5, 10}},
                          {"web", {2, 4}},
                          {"misc", {}}};
    puzzles->answers = {{"crypto 3", "flag"}};
    // An unjudged category yields an error, unlike a wrong answer, which is judged false.
    puzzles->unjudged = {{"broken", "No such category: broken"}};
    puzzles->files = {{"puzzle.json", {"data", platform::FromUnix(5)}},
                      {"x", {"data", platform::FromUnix(5)}}};
    puzzles->missing = "stat content/1/missing: no such file or directory";
  }
  std::shared_ptr<VeskServer> server(bool devel = false) {
    // The theme is null, so these tests must not call ThemeOpen.
    return NewVeskServer(Configuration{devel}, nullptr, state, {puzzles});
  }

  std::shared_ptr<FakeState> state;
  std::shared_ptr<FakePuzzles> puzzles;
};

TEST_F(ServerTest, ExportFollowsTheUnlockingRule) {
  auto srv = server();
  StateExport exp = srv->NewHandler("p", "S").ExportState();
  // T1 and T2 are first seen at entries 0 and 3, which gives their keys. Crypto stops at 3, the
  // value after its maximum of 2. Forensics opens 10 but has no end marker 0, as 10 is not yet
  // won; misc has nothing left to win and shows only the marker.
  EXPECT_EQ(exp.ToJSON(),
            R"({"Config":{"Devel":false},"Messages":"","TeamNames":{"0":"One","3":"\u003cTwo\u003e","self":"Self team"},)"
            R"("PointsLog":[[10,"0","crypto",1],[11,"self","crypto",1],[12,"0","crypto",2],[13,"3","forensics",5],[14,"0","forensics",5]],)"
            R"("Puzzles":{"crypto":[1,2,3],"forensics":[5,10],"misc":[0],"web":[2]}})");

  // Development mode lists every puzzle and the end marker whatever the log says.
  StateExport dev = server(true)->NewHandler("p", "S").ExportState();
  EXPECT_EQ(dev.Puzzles["crypto"], (std::vector<int64_t>{1, 2, 3, 4, 0}));
  EXPECT_EQ(dev.Puzzles["web"], (std::vector<int64_t>{2, 4, 0}));

  // Another team's award of the top puzzle completes the category for everyone.
  state->log.push_back({15, "T2", "crypto", 4});
  EXPECT_EQ(srv->NewHandler("", "S").ExportState().Puzzles["crypto"],
            (std::vector<int64_t>{1, 2, 3, 4, 0}));
  // Lowering that award to 3 keeps puzzle 4 open but takes the end marker away, so the marker
  // needs the top value itself.
  state->log.back().Points = 3;
  EXPECT_EQ(srv->NewHandler("", "S").ExportState().Puzzles["crypto"],
            (std::vector<int64_t>{1, 2, 3, 4}));
}

TEST_F(ServerTest, ExportForUnregisteredAndEmptyLog) {
  auto srv = server();
  StateExport exp = srv->NewHandler("", "nobody").ExportState();
  EXPECT_FALSE(exp.TeamNames.contains("self"));
  // For this requester S is just another team, so the keys are "0", "1" and "3", with no "self".
  EXPECT_EQ(exp.TeamNames.size(), 3u);
  EXPECT_TRUE(exp.Puzzles.empty());
  EXPECT_NE(exp.ToJSON().find(R"("Puzzles":{}})"), std::string::npos);

  // A team whose name cannot be read still gets a key, with an empty name.
  state->names.erase("T2");
  exp = srv->NewHandler("", "S").ExportState();
  EXPECT_EQ(exp.TeamNames["3"], "");

  state->log.clear();
  state->messages = "<p>hi</p>";
  exp = srv->NewHandler("", "S").ExportState();
  EXPECT_EQ(exp.ToJSON(),
            R"({"Config":{"Devel":false},"Messages":"\u003cp\u003ehi\u003c/p\u003e","TeamNames":{"self":"Self team"},)"
            R"("PointsLog":[],"Puzzles":{"crypto":[1],"forensics":[5],"misc":[0],"web":[2]}})");
}

TEST_F(ServerTest, PuzzlesOpenOnlyUnlocked) {
  auto srv = server();
  auto h = srv->NewHandler("", "S");
  auto ok = h.PuzzlesOpen("crypto", 3, "puzzle.json");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->ModTime, platform::FromUnix(5));
  // The highest crypto award is 2, so 3 is the last open puzzle and 4 is refused.
  EXPECT_EQ(h.PuzzlesOpen("crypto", 4, "puzzle.json").error().Text(), "Category not found");
  EXPECT_EQ(h.PuzzlesOpen("nope", 1, "").error().Text(), "Category not found");
  EXPECT_EQ(h.PuzzlesOpen("crypto", 1, "missing").error().Text(),
            "stat content/1/missing: no such file or directory");
  // Point value 0 passes only where the list ends with the end marker.
  EXPECT_TRUE(h.PuzzlesOpen("misc", 0, "x"));
  EXPECT_FALSE(h.PuzzlesOpen("crypto", 0, "x"));
  // Refused requests never reach the provider: crypto 4, "nope" and crypto 0 are absent, while the
  // missing file was asked for and its error came back unchanged.
  EXPECT_EQ(puzzles->Opened("/"), (std::vector<std::string>{"crypto/3/puzzle.json", "crypto/1/missing", "misc/0/x"}));
  // An unregistered team is refused even the first puzzle, which is open to everyone else.
  EXPECT_FALSE(srv->NewHandler("", "nobody").PuzzlesOpen("crypto", 1, ""));
}

TEST_F(ServerTest, CheckAnswer) {
  auto srv = server();
  EXPECT_EQ(srv->NewHandler("p", "S").CheckAnswer("crypto", 3, "wrong").error().Text(),
            "Incorrect answer");
  EXPECT_EQ(srv->NewHandler("p", "S").CheckAnswer("broken", 3, "flag").error().Text(),
            "No such category: broken");
  // Neither a wrong answer nor an unjudged one leaves an event.
  EXPECT_TRUE(state->events.empty());

  EXPECT_TRUE(srv->NewHandler("", "S").CheckAnswer("crypto", 3, "flag"));
  // The participant ID is empty here, hence the two spaces after GOOD.
  EXPECT_EQ(state->events, (std::vector<std::string>{"GOOD  S crypto 3"}));
  EXPECT_EQ(state->awarded, (std::vector<std::string>{"S crypto 3"}));

  state->awardError = "Points already awarded to this team in this category";
  EXPECT_EQ(srv->NewHandler("p", "S").CheckAnswer("crypto", 3, "flag").error().Text(),
            "Error awarding points: Points already awarded to this team in this category");
  EXPECT_EQ(state->events.size(), 2u);  // logged before the award, whatever its outcome
}

TEST_F(ServerTest, Register) {
  auto srv = server();
  EXPECT_EQ(srv->NewHandler("", "N").Register("").error().Text(), "Empty team name");
  EXPECT_FALSE(state->names.contains("N"));
  // Two spaces count as a name, since only the empty string is refused, and they are stored
  // untrimmed.
  EXPECT_TRUE(srv->NewHandler("", "N").Register("  "));
  EXPECT_EQ(state->names["N"], "  ");
  // The ID took its name just above, so this error comes from the store and passes through
  // unchanged.
  EXPECT_EQ(srv->NewHandler("", "N").Register("x").error().Text(), "Team ID is already registered");
}

}  // namespace
}  // namespace veskd
