// Dynamic scoring, from the state directory's file "scoring": puzzles worth
// less the more teams solve them, and extra points for their first solvers.
//
//   decay CATEGORY MINIMUM SOLVES   a puzzle of point value P held by s teams
//                                   is worth max(MINIMUM, ceil(P - (P -
//                                   MINIMUM) * (s - 1)^2 / (SOLVES - 1)^2)):
//                                   P for its first solver, MINIMUM from the
//                                   SOLVES-th on. MINIMUM is a number, or
//                                   "N%" of P rounded up; SOLVES is at least 2.
//   bonus CATEGORY B1 B2 ...        the first solver of each puzzle gets B1
//                                   extra points, the second B2, and so on.
//
// CATEGORY "*" stands for every category without a line of its own. A puzzle
// worth no more than its minimum keeps its point value. The value belongs to
// the puzzle, not to a solve: every solver holds the current one. Nothing
// here changes which puzzles are open; that still goes by point values.
//
// ScoringRules are immutable once read and shared by any number of threads.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veskd/state/snapshot.h"

namespace veskd {

inline constexpr const char* kScoringFile = "scoring";

// The value of a puzzle of point value `points` held by `solvers` teams (at
// least 1) under the decay to `minimum` at `solves` solves; exact for every
// 64-bit point value.
int64_t DecayedValue(int64_t points, int64_t minimum, int64_t solves, int64_t solvers);

class ScoringRules {
 public:
  struct Decay {
    int64_t minimum = 0;
    bool percent = false;  // minimum is a percentage of the point value
    int64_t solves = 2;
  };

  // Reads the text of "scoring"; each line skipped is described in `notes`
  // with its number.
  static std::shared_ptr<const ScoringRules> Read(std::string_view text,
                                                  std::vector<std::string>& notes);

  // The value of the puzzle when `solvers` teams hold it.
  int64_t Value(const std::string& cat, int64_t points, int64_t solvers) const;
  // The extra points of a puzzle's `nth` solver (1 for the first); 0 past the list.
  int64_t Bonus(const std::string& cat, size_t nth) const;
  bool HasBonus() const { return !bonus_.empty() || anyBonus_.has_value(); }

 private:
  const Decay* decayOf(const std::string& cat) const;

  std::map<std::string, Decay, std::less<>> decay_;
  std::optional<Decay> anyDecay_;
  std::map<std::string, std::vector<int64_t>, std::less<>> bonus_;
  std::optional<std::vector<int64_t>> anyBonus_;
};

// What a points log is worth under the rules: each puzzle's current value by
// its category and point value, and each award's extra points (0 for most),
// in log order. Awards the caller does not show are left out by `shown`
// (null: every award).
struct PointsLogValues {
  std::map<std::string, std::map<int64_t, int64_t>> values;
  std::vector<int64_t> bonus;  // one per award of the log
};
PointsLogValues ValuePointsLog(const ScoringRules& rules, const PointsLogVersion& log,
                               const std::vector<bool>* shown = nullptr);

// Sums that never wrap: past the range of int64_t they stay at its end.
int64_t SaturatingAdd(int64_t a, int64_t b);

}  // namespace veskd
