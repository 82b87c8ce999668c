#include "veskd/board/scoring.h"

#include <fmt/format.h>

#include <set>
#include <unordered_map>

#include "platform/lines.h"
#include "platform/strings.h"

namespace veskd {
namespace {

// SOLVES beyond this would never be reached by a contest, and keeps the
// arithmetic of DecayedValue inside 128 bits.
constexpr int64_t kMaxSolves = int64_t{1} << 31;

std::vector<std::string_view> fieldsOf(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i == line.size() || line[i] == '#') break;
    const size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    out.push_back(line.substr(start, i - start));
  }
  return out;
}

std::optional<int64_t> nonNegative(std::string_view s) {
  if (s.empty() || s[0] == '+' || s[0] == '-') return std::nullopt;
  return platform::ParseInt64(s);
}

}  // namespace

int64_t SaturatingAdd(int64_t a, int64_t b) {
  int64_t sum;
  if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? INT64_MAX : INT64_MIN;
  return sum;
}

int64_t DecayedValue(int64_t points, int64_t minimum, int64_t solves, int64_t solvers) {
  if (points <= minimum) return points;
  if (solvers >= solves) return minimum;
  if (solvers <= 1) return points;
  const __int128 span = static_cast<__int128>(points) - minimum;
  const __int128 done = static_cast<__int128>(solvers - 1) * (solvers - 1);
  const __int128 all = static_cast<__int128>(solves - 1) * (solves - 1);
  // ceil(P - x) is P - floor(x), and x = span * done / all < span.
  const __int128 value = static_cast<__int128>(points) - span * done / all;
  return static_cast<int64_t>(value < minimum ? minimum : value);
}

std::shared_ptr<const ScoringRules> ScoringRules::Read(std::string_view text,
                                                       std::vector<std::string>& notes) {
  auto rules = std::make_shared<ScoringRules>();
  platform::LineReader lines(text);
  size_t number = 0;
  while (auto line = lines.Next()) {
    ++number;
    const std::vector<std::string_view> f = fieldsOf(*line);
    if (f.empty()) continue;
    auto skip = [&](std::string_view why) {
      notes.push_back(fmt::format("scoring line {}: {}; skipped", number, why));
    };
    if (f[0] == "decay") {
      if (f.size() != 4) {
        skip("a decay line is \"decay CATEGORY MINIMUM SOLVES\"");
        continue;
      }
      Decay d;
      std::string_view minimum = f[2];
      if (minimum.ends_with('%')) {
        d.percent = true;
        minimum.remove_suffix(1);
      }
      auto min = nonNegative(minimum);
      auto solves = nonNegative(f[3]);
      if (!min || (d.percent && *min > 100)) {
        skip("MINIMUM must be a whole number of points, or a percentage from 0% to 100%");
        continue;
      }
      if (!solves || *solves < 2 || *solves > kMaxSolves) {
        skip("SOLVES must be a whole number from 2 on");
        continue;
      }
      d.minimum = *min;
      d.solves = *solves;
      if (f[1] == "*") {
        rules->anyDecay_ = d;
      } else {
        rules->decay_[std::string(f[1])] = d;
      }
    } else if (f[0] == "bonus") {
      if (f.size() < 3) {
        skip("a bonus line is \"bonus CATEGORY POINTS...\"");
        continue;
      }
      std::vector<int64_t> extra;
      for (size_t i = 2; i < f.size(); ++i) {
        auto n = nonNegative(f[i]);
        if (!n) break;
        extra.push_back(*n);
      }
      if (extra.size() != f.size() - 2) {
        skip("bonus points must be whole numbers, 0 or more");
        continue;
      }
      if (f[1] == "*") {
        rules->anyBonus_ = std::move(extra);
      } else {
        rules->bonus_[std::string(f[1])] = std::move(extra);
      }
    } else {
      skip(fmt::format("\"{}\" is neither decay nor bonus", f[0]));
    }
  }
  return rules;
}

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
  if (!list || nth == 0 || nth > list->size()) return 0;
  return (*list)[nth - 1];
}

PointsLogValues ValuePointsLog(const ScoringRules& rules, const PointsLogVersion& log,
                               const std::vector<bool>* shown) {
  PointsLogValues out;
  out.bonus.assign(log.Size(), 0);
  // The teams holding each puzzle, in the order of their first awards.
  std::map<std::pair<std::string, int64_t>, std::set<std::string>> holders;
  for (size_t i = 0; i < log.Size(); ++i) {
    if (shown && !(*shown)[i]) continue;
    const auto a = log[i];
    auto& teams = holders[{a.Category, a.Points}];
    if (!teams.insert(a.TeamID).second) continue;  // a second award of one team counts once
    out.bonus[i] = rules.Bonus(a.Category, teams.size());
  }
  for (const auto& [puzzle, teams] : holders) {
    out.values[puzzle.first][puzzle.second] =
        rules.Value(puzzle.first, puzzle.second, static_cast<int64_t>(teams.size()));
  }
  return out;
}

}  // namespace veskd
