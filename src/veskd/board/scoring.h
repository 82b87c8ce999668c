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
#include <mutex>
#include <unordered_map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veskd/state/snapshot.h"

namespace veskd {

// SOLVES beyond this would never be reached by a contest, and keeps the
// arithmetic of DecayedValue inside 128 bits.
inline constexpr int64_t kMaxScoringSolves = int64_t{1} << 31;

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

  // Reads the text of "scoring" (fields as in the other rule files, rules.h);
  // each line skipped is described in `notes` with its number.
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

// The members a state document gains under the rules, for the awards it
// shows: "Values" (every held puzzle's current value, by category and point
// value as a decimal key, keys in byte order) and, when the rules give
// bonuses, "Bonuses" ([team key, category, point value, extra points] for
// each shown award that earned some, in log order). Team keys are those of
// the document: the index of a team's first shown award, "self" for the
// asking team. Immutable once made.
class ScoredLog {
 public:
  static std::shared_ptr<const ScoredLog> Make(const ScoringRules& rules,
                                               const PointsLogVersion& log,
                                               const std::vector<bool>* shown = nullptr);
  // ,"Values":{...} and ,"Bonuses":[...] for the team `selfID`.
  std::string Tail(const std::string& selfID) const;
  // What award `i` of the log is worth, its extra points included (clamped
  // to the 64-bit range, as totals are shown).
  int64_t Worth(size_t i) const { return worth_[i]; }

 private:
  struct Bonus {
    std::string teamID, key, category;
    int64_t points, extra;
  };
  std::string values_;  // ,"Values":{...}
  bool hasBonus_ = false;
  std::vector<Bonus> bonuses_;
  std::vector<int64_t> worth_;
};

class ExportPieces;
class FrozenBoard;

// Which awards of `board`'s whole log the document for `teamID` shows: those
// up to the freeze and the team's own.
std::vector<bool> FrozenShown(const FrozenBoard& board, const std::string& teamID);

// The scored logs of the current pieces and frozen board under the current
// rules, made again only when one of them is another. Thread-safe.
class ScoreCache {
 public:
  // For a document of `pieces`' own points log (not frozen).
  std::shared_ptr<const ScoredLog> Shared(const ExportPieces& pieces,
                                          const std::shared_ptr<const ScoringRules>& rules);
  // For the document `teamID` is shown on the frozen `board`: the awards up
  // to the freeze and the team's own.
  std::shared_ptr<const ScoredLog> Frozen(const std::shared_ptr<const FrozenBoard>& board,
                                          const std::string& teamID,
                                          const std::shared_ptr<const ScoringRules>& rules);

 private:
  std::mutex mu_;
  uint64_t piecesId_ = 0;
  std::shared_ptr<const ScoringRules> rules_;
  std::shared_ptr<const ScoredLog> shared_;
  std::shared_ptr<const FrozenBoard> board_;
  std::shared_ptr<const ScoringRules> frozenRules_;
  std::unordered_map<std::string, std::shared_ptr<const ScoredLog>> frozen_;
};

}  // namespace veskd
