// The board under "revoked" against pieces of a log from which the same
// awards were left out by hand (with the unlocked lists of the whole log),
// a revoked team's own document, the board extended after appends against
// one built afresh, and a document's own members in its gzip form.
#include "veskd/board/ruled_board.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <random>

#include "veskd/board/export_testing.h"

namespace veskd {
namespace {

// The names and inventories are shared by every Pieces call, so two results differ only by the log
// and the earlier pieces handed in.
struct Contest {
  std::shared_ptr<PointsLogVersion> log = std::make_shared<PointsLogVersion>();
  std::shared_ptr<TeamNamesVersion> names = std::make_shared<TeamNamesVersion>();
  Inventories inventories{std::make_shared<const std::vector<Category>>(
      std::vector<Category>{{"web", {1, 2, 3}}, {"crypto", {1, 2}}})};

  std::shared_ptr<const ExportPieces> Pieces(std::shared_ptr<const PointsLogVersion> of,
                                             const ExportPieces* puzzlesOf = nullptr,
                                             const ExportPieces* previous = nullptr) const {
    auto snap = std::make_shared<StateSnapshot>();
    snap->Log = std::move(of);
    snap->Names = names;
    snap->Messages = std::make_shared<const std::string>("hi");
    return ExportPieces::Build(snap, inventories, {}, previous, puzzlesOf, true);
  }
};

// Notes are dropped, so a rule line that cannot be read would show only as an award still on the
// board.
std::shared_ptr<const RevokedRules> revoked(const std::string& text) {
  std::vector<std::string> notes;
  return RevokedRules::Read(text, notes);
}

TEST(RuledBoard, LeavesOutRevokedAndStruckAwardsButUnlocksByTheWholeLog) {
  Contest c;
  c.names->Names = {{"a", "Alpha"}, {"b", "Bravo"}, {"c", "Charlie"}};
  c.log->Add({100, "b", "web", 1});
  c.log->Add({101, "a", "web", 1});
  c.log->Add({102, "c", "crypto", 1});
  c.log->Add({103, "b", "web", 2});
  c.log->Add({104, "c", "web", 2});
  c.log->Add({105, "a", "crypto", 1});
  auto full = c.Pieces(c.log);
  // The rules take out the awards at 100 and 103 (team b) and the one at 104 (c, web 2), which
  // leaves 101, 102 and 105 for the log built by hand.
  auto board = RuledBoard::Build(full, revoked("b\nc web 2\n"), {}, nullptr);

  auto kept = std::make_shared<PointsLogVersion>();
  kept->Add({101, "a", "web", 1});
  kept->Add({102, "c", "crypto", 1});
  kept->Add({105, "a", "crypto", 1});
  auto expected = c.Pieces(kept, full.get());
  // Team x has no award, so this also covers the document of a team the log does not know.
  for (const char* team : {"a", "c", "x"}) {
    const std::string name = "N";
    EXPECT_EQ(board->Shown()->ForTeam(team, &name), expected->ForTeam(team, &name)) << team;
  }
  const std::string doc = board->Shown()->ForTeam("a", nullptr);
  EXPECT_EQ(doc.find("Bravo"), std::string::npos);
  // web 2 was solved by the revoked team only, and it stays open.
  const std::string alpha = "Alpha";
  EXPECT_NE(board->Shown()->ForTeam("a", &alpha).find(R"("web":[1,2,3]})"), std::string::npos);

  // The revoked team sees its own awards among the others.
  auto own = std::make_shared<PointsLogVersion>();
  // Only the struck award is left out. Testing the points is enough, as c has a single award of 2;
  // its crypto 1 stays.
  for (size_t i = 0; i < c.log->Size(); ++i) {
    if ((*c.log)[i].TeamID != "c" || (*c.log)[i].Points != 2) own->Add((*c.log)[i]);
  }
  const std::string bravo = "Bravo";
  EXPECT_EQ(board->ForRevoked("b")->ForTeam("b", &bravo),
            c.Pieces(own, full.get())->ForTeam("b", &bravo));
}

TEST(RuledBoard, AppendsMatchAFreshBuild) {
  Contest c;
  // A fixed seed makes a failing round repeat. The draws inside the braces of Add below run left
  // to right, so their order is fixed too.
  std::mt19937 rng(7);
  auto rules = revoked("t3\nt5\nt1 web 2\nt8 crypto 1\n");
  std::shared_ptr<const RuledBoard> board;
  std::shared_ptr<const ExportPieces> full;
  int64_t when = 1000;
  for (int round = 0; round < 6; ++round) {
    // New awards go into an extended version, not into the log from which the last round's pieces
    // were built.
    auto next = c.log->Extend(c.log->Size());
    for (int i = 0; i < 40; ++i) {
      const std::string team = fmt::format("t{}", rng() % 12);
      c.names->Names.try_emplace(team, "Team " + team);
      next->Add({when++, team, rng() % 2 ? "web" : "crypto", int64_t(rng() % 3 + 1)});
    }
    c.log = next;
    // In the first round full and board are still null, so both start without a predecessor. Later
    // the old value lives until the assignment, after Build has returned, so the raw pointer stays
    // valid during the call.
    full = c.Pieces(c.log, nullptr, full.get());
    board = RuledBoard::Build(full, rules, {}, board.get());
    auto fresh = RuledBoard::Build(full, rules, {}, nullptr);
    // The teams cover one the rules do not name (t0, t11), one with a struck award (t1) and one
    // revoked (t3), here shown the common board.
    for (const char* team : {"t0", "t1", "t3", "t11"}) {
      const std::string name = "Team";
      ASSERT_EQ(board->Shown()->ForTeam(team, &name), fresh->Shown()->ForTeam(team, &name))
          << "round " << round << " team " << team;
      // The gzip form is compared after unpacking, because equal documents may be compressed into
      // different bytes.
      auto gz = ExportPieces::GzipForTeam(board->Shown(), team, &name);
      ASSERT_EQ(testutil::Gunzip(testutil::Joined(gz.parts)), fresh->Shown()->ForTeam(team, &name));
    }
  }
}

TEST(RuledBoard, OwnMembersGoBeforeTheClosingBraceInEveryForm) {
  Contest c;
  c.log->Add({100, "a", "web", 1});
  auto pieces = c.Pieces(c.log);
  const std::string name = "A";
  const std::string tail = R"(,"Revoked":true)";
  for (const std::string* self : {&name, static_cast<const std::string*>(nullptr)}) {
    std::string plain = pieces->ForTeam("a", self);
    std::string with = pieces->ForTeam("a", self, tail);
    // The expected text is made by hand: the tail brings its own leading comma and goes in just
    // before the last byte, the closing brace.
    plain.insert(plain.size() - 1, tail);
    EXPECT_EQ(with, plain);
    EXPECT_EQ(testutil::Joined(ExportPieces::ForTeamViews(pieces, "a", self, tail).parts), with);
    EXPECT_EQ(testutil::Gunzip(testutil::Joined(ExportPieces::GzipForTeam(pieces, "a", self, tail).parts)),
              with);
  }
}

}  // namespace
}  // namespace veskd
