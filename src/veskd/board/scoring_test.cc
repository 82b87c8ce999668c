// Dynamic scoring: the decay formula at its ends and against exact rational
// arithmetic, the file's lines and their diagnostics, and the values and
// first-solver bonuses of a points log.
#include "veskd/board/scoring.h"

#include <gtest/gtest.h>

#include <climits>

namespace veskd {
namespace {

TEST(ScoringTest, DecayFallsToTheMinimumAndHoldsAtTheEnds) {
  struct Case {
    int64_t points, minimum, solves, solvers, want;
  };
  const Case cases[] = {
      {500, 100, 11, 1, 500},  {500, 100, 11, 2, 496},  {500, 100, 11, 3, 484},
      {500, 100, 11, 6, 400},  {500, 100, 11, 10, 176}, {500, 100, 11, 11, 100},
      {500, 100, 11, 500, 100},
      {100, 100, 5, 3, 100},  // worth no more than its minimum: kept
      {-5, 0, 5, 3, -5},
      {INT64_MAX, 0, 3, 2, INT64_MAX - INT64_MAX / 4},  // ceil(P - P/4)
      {INT64_MAX, INT64_MAX - 1, 2, 1, INT64_MAX},
      {INT64_MAX, 1, int64_t{1} << 31, (int64_t{1} << 31) - 1, 8589934595},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecayedValue(c.points, c.minimum, c.solves, c.solvers), c.want)
        << c.points << " " << c.minimum << " " << c.solves << " " << c.solvers;
  }
  // Against the formula in exact arithmetic, for every small case.
  for (int64_t p = 1; p <= 60; ++p) {
    for (int64_t m = 0; m < p; m += 7) {
      for (int64_t n = 2; n <= 9; ++n) {
        for (int64_t s = 1; s <= n + 1; ++s) {
          // ceil(p - (p - m) * (s - 1)^2 / (n - 1)^2) = ceil(num / den)
          const int64_t den = (n - 1) * (n - 1);
          const int64_t num = p * den - (p - m) * (s - 1) * (s - 1);
          const int64_t exact = num >= 0 ? (num + den - 1) / den : -((-num) / den);
          EXPECT_EQ(DecayedValue(p, m, n, s), std::max(m, exact)) << p << " " << m << " " << n << " " << s;
        }
      }
    }
  }
}

TEST(ScoringTest, LinesAndTheirDiagnostics) {
  std::vector<std::string> notes;
  auto rules = ScoringRules::Read(
      "# decay of every category\n"
      "decay * 50% 3\n"
      "decay web 10 2   # web falls at once\n"
      "bonus * 3 2 1\n"
      "bonus web 5\n"
      "decay crypto 10\n"
      "decay crypto 101% 3\n"
      "decay crypto 10 1\n"
      "bonus crypto 3 x\n"
      "promote crypto\n",
      notes);
  EXPECT_EQ(rules->Value("crypto", 100, 1), 100);
  EXPECT_EQ(rules->Value("crypto", 100, 2), 88);   // ceil(100 - 50 / 4)
  EXPECT_EQ(rules->Value("crypto", 101, 3), 51);   // 50% of 101, rounded up
  EXPECT_EQ(rules->Value("web", 100, 2), 10);
  EXPECT_EQ(rules->Bonus("crypto", 1), 3);
  EXPECT_EQ(rules->Bonus("crypto", 3), 1);
  EXPECT_EQ(rules->Bonus("crypto", 4), 0);
  EXPECT_EQ(rules->Bonus("web", 1), 5);
  EXPECT_EQ(rules->Bonus("web", 2), 0);
  ASSERT_EQ(notes.size(), 5u);
  EXPECT_EQ(notes[0], "scoring line 6: a decay line is \"decay CATEGORY MINIMUM SOLVES\"; skipped");
  EXPECT_EQ(notes[1],
            "scoring line 7: MINIMUM must be a whole number of points, or a percentage from 0% to "
            "100%; skipped");
  EXPECT_EQ(notes[2], "scoring line 8: SOLVES must be a whole number from 2 on; skipped");
  EXPECT_EQ(notes[3], "scoring line 9: bonus points must be whole numbers, 0 or more; skipped");
  EXPECT_EQ(notes[4], "scoring line 10: \"promote\" is neither decay nor bonus; skipped");

  notes.clear();
  auto none = ScoringRules::Read("bonus web 1\n", notes);
  EXPECT_EQ(none->Value("web", 300, 40), 300);  // no decay line: point values stand
  EXPECT_TRUE(notes.empty());
}

TEST(ScoringTest, ALogsValuesAndBonusesFollowWhatIsShown) {
  std::vector<std::string> notes;
  auto rules = ScoringRules::Read("decay * 10 3\nbonus * 3 2 1\n", notes);
  PointsLogVersion log;
  log.Add(1, "a", "web", 100);
  log.Add(2, "b", "web", 100);
  log.Add(3, "a", "web", 100);  // the same team again: one holder, no bonus
  log.Add(4, "c", "web", 100);
  log.Add(5, "c", "web", 200);
  auto all = ValuePointsLog(*rules, log);
  EXPECT_EQ(all.values["web"][100], 10);
  EXPECT_EQ(all.values["web"][200], 200);
  EXPECT_EQ(all.bonus, (std::vector<int64_t>{3, 2, 0, 1, 3}));

  // Without b's award (hidden by a freeze, say) c is the second solver and
  // the value is that of two holders.
  const std::vector<bool> shown = {true, false, true, true, true};
  auto some = ValuePointsLog(*rules, log, &shown);
  EXPECT_EQ(some.values["web"][100], 78);  // ceil(100 - 90 / 4)
  EXPECT_EQ(some.bonus, (std::vector<int64_t>{3, 0, 0, 2, 3}));
}

}  // namespace
}  // namespace veskd
