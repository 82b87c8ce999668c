/*
 * Prices the puzzles and awards of a points log under the scoring rules and writes the result as
 * JSON members for a state document. ValuePointsLog goes through the log once to find each
 * puzzle's holders and prices the puzzles afterwards, since a value depends on the final number of
 * holders. ScoredLog::Make builds the text and the worth of each award from that, and Tail adds
 * the part that differs with the asking team. ScoreCache keeps these results under one mutex until
 * the pieces, the frozen board or the rules change.
 */
#include "veskd/board/scoring.h"

#include <fmt/format.h>

#include <set>
#include <unordered_map>

#include "award/total.h"
#include "platform/json.h"
#include "veskd/board/export.h"
#include "veskd/board/frozen_board.h"
#include "platform/strings.h"

namespace veskd {

// The early returns leave points > minimum and 2 <= solvers < solves, so the span is positive and
// the divisor is not zero. For 500 points, minimum 100, 11 solves and 3 solvers, 400 * 4 / 100 =
// 16 comes off, which gives 484.
int64_t DecayedValue(int64_t points, int64_t minimum, int64_t solves, int64_t solvers) {
  if (points <= minimum) return points;
  if (solvers >= solves) return minimum;
  if (solvers <= 1) return points;
  // Widened before subtracting, as the difference of two 64-bit values can overflow 64 bits. With
  // solves at most 2^31 the product below stays under 2^126.
  const __int128 span = static_cast<__int128>(points) - minimum;
  const __int128 done = static_cast<__int128>(solvers - 1) * (solvers - 1);
  const __int128 all = static_cast<__int128>(solves - 1) * (solves - 1);
  // ceil(P - x) is P - floor(x), and x = span * done / all < span.
  const __int128 value = static_cast<__int128>(points) - span * done / all;
  return static_cast<int64_t>(value < minimum ? minimum : value);
}

// A category's own line replaces the "*" line as a whole. The pointer leads into this object and
// lasts no longer than it does.
const ScoringRules::Decay* ScoringRules::decayOf(const std::string& cat) const {
  if (auto it = decay_.find(cat); it != decay_.end()) return &it->second;
  return anyDecay_ ? &*anyDecay_ : nullptr;
}

int64_t ScoringRules::Value(const std::string& cat, int64_t points, int64_t solvers) const {
  const Decay* d = decayOf(cat);
  if (!d) return points;
  int64_t minimum = d->minimum;
  if (d->percent) {
    // N% of P, rounded up.
    const __int128 scaled = static_cast<__int128>(points) * d->minimum;
    __int128 q = scaled / 100;
    // Division truncates toward zero, which already rounds a negative quotient up, so just a
    // positive remainder needs the step: 50% of 101 is 5050 / 100 = 50, remainder 50, hence 51.
    if (scaled % 100 > 0) ++q;
    minimum = static_cast<int64_t>(q);
  }
  return DecayedValue(points, minimum, d->solves, solvers);
}

int64_t ScoringRules::Bonus(const std::string& cat, size_t nth) const {
  const std::vector<int64_t>* list = nullptr;
  if (auto it = bonus_.find(cat); it != bonus_.end()) {
    list = &it->second;
  } else if (anyBonus_) {
    list = &*anyBonus_;
  }
  // A category's own list is not continued by the "*" list: with "bonus web 5" the second solver
  // in web gets 0.
  if (!list || nth == 0 || nth > list->size()) return 0;
  return (*list)[nth - 1];
}

PointsLogValues ValuePointsLog(const ScoringRules& rules, const PointsLogVersion& log,
                               const std::vector<bool>* shown) {
  PointsLogValues out;
  // Sized for the whole log, hidden awards included, so that an index means the same award here,
  // in the log and in `shown`.
  out.bonus.assign(log.Size(), 0);
  // The teams holding each puzzle, in the order of their first awards.
  std::map<std::pair<std::string, int64_t>, std::set<std::string>> holders;
  for (size_t i = 0; i < log.Size(); ++i) {
    if (shown && !(*shown)[i]) continue;
    const auto a = log[i];
    auto& teams = holders[{a.Category, a.Points}];
    if (!teams.insert(a.TeamID).second) continue;  // a second award of one team counts once
    // The team is already in the set, so the set's size is its rank among the shown solvers;
    // hiding an earlier solver moves the later ones up.
    out.bonus[i] = rules.Bonus(a.Category, teams.size());
  }
  for (const auto& [puzzle, teams] : holders) {
    out.values[puzzle.first][puzzle.second] =
        rules.Value(puzzle.first, puzzle.second, static_cast<int64_t>(teams.size()));
  }
  return out;
}

std::shared_ptr<const ScoredLog> ScoredLog::Make(const ScoringRules& rules,
                                                 const PointsLogVersion& log,
                                                 const std::vector<bool>* shown) {
  auto out = std::make_shared<ScoredLog>();
  const PointsLogValues v = ValuePointsLog(rules, log, shown);
  out->values_ = R"(,"Values":{)";
  bool firstCat = true;
  for (const auto& [cat, puzzles] : v.values) {
    if (!firstCat) out->values_.push_back(',');
    firstCat = false;
    platform::AppendJsonString(out->values_, cat);
    out->values_ += ":{";
    // Keys in byte order, as every map of the document.
    std::map<std::string, int64_t> byKey;
    for (const auto& [points, value] : puzzles) byKey[std::to_string(points)] = value;
    bool first = true;
    for (const auto& [key, value] : byKey) {
      if (!first) out->values_.push_back(',');
      first = false;
      fmt::format_to(std::back_inserter(out->values_), R"("{}":{})", key, value);
    }
    out->values_ += '}';
  }
  out->values_ += '}';

  out->hasBonus_ = rules.HasBonus();
  out->worth_.assign(log.Size(), 0);
  std::unordered_map<std::string, size_t> keys;
  size_t index = 0;
  for (size_t i = 0; i < log.Size(); ++i) {
    if (shown && !(*shown)[i]) continue;
    const auto a = log[i];
    const size_t key = keys.try_emplace(a.TeamID, index).first->second;
    // Counts shown awards, not log positions: if the second of three awards is hidden, a team
    // first seen in the third gets key 1, not 2.
    ++index;
    // Cannot throw: ValuePointsLog went through the same log with the same `shown`, so every
    // puzzle met here has a value.
    const int64_t value = v.values.at(a.Category).at(a.Points);
    award::Total worth;
    worth.Add(value);
    worth.Add(v.bonus[i]);
    out->worth_[i] = worth.Clamped();
    if (v.bonus[i] > 0) {
      out->bonuses_.push_back(
          {a.TeamID, std::to_string(key), a.Category, a.Points, v.bonus[i]});
    }
  }
  return out;
}

std::string ScoredLog::Tail(const std::string& selfID) const {
  std::string out = values_;
  // Without bonus rules the member is left out; with rules but no bonus earned it is an empty
  // array.
  if (!hasBonus_) return out;
  out += R"(,"Bonuses":[)";
  bool first = true;
  for (const Bonus& b : bonuses_) {
    if (!first) out.push_back(',');
    first = false;
    out.push_back('[');
    platform::AppendJsonString(out, b.teamID == selfID ? std::string("self") : b.key);
    out.push_back(',');
    platform::AppendJsonString(out, b.category);
    fmt::format_to(std::back_inserter(out), ",{},{}]", b.points, b.extra);
  }
  out += ']';
  return out;
}

std::shared_ptr<const ScoredLog> ScoreCache::Shared(
    const ExportPieces& pieces, const std::shared_ptr<const ScoringRules>& rules) {
  std::lock_guard lock(mu_);
  // Rules are compared by address. The cache holds a reference to them, so new rules cannot turn
  // up at the old address and pass for the same.
  if (!shared_ || piecesId_ != pieces.Id() || rules_ != rules) {
    shared_ = ScoredLog::Make(*rules, *pieces.Snapshot().Log);
    piecesId_ = pieces.Id();
    rules_ = rules;
  }
  return shared_;
}

std::shared_ptr<const ScoredLog> ScoreCache::Frozen(
    const std::shared_ptr<const FrozenBoard>& board, const std::string& teamID,
    const std::shared_ptr<const ScoringRules>& rules) {
  std::lock_guard lock(mu_);
  if (board_ != board || frozenRules_ != rules) {
    frozen_.clear();
    board_ = board;
    frozenRules_ = rules;
  }
  auto& scored = frozen_[teamID];
  if (!scored) {
    // Each team has its own entry because its own later awards are shown to it alone, which
    // changes holders, values and bonuses.
    const std::vector<bool> shown = FrozenShown(*board, teamID);
    scored = ScoredLog::Make(*rules, *board->Full().Snapshot().Log, &shown);
  }
  return scored;
}

std::vector<bool> FrozenShown(const FrozenBoard& board, const std::string& teamID) {
  const PointsLogVersion& log = *board.Full().Snapshot().Log;
  std::vector<bool> shown(log.Size());
  for (size_t i = 0; i < log.Size(); ++i) {
    const auto a = log[i];
    shown[i] = ShownWhenFrozen(a.When, board.FreezeTime()) || a.TeamID == teamID;
  }
  return shown;
}

}  // namespace veskd
