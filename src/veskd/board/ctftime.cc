/*
 * Builds the standings feed as one JSON string. CtftimeFeed first folds the log into one Standing
 * per team, then takes hint costs off, and only then drops and sorts the standings and writes them
 * out. Hints come after the awards because only a team that already has a standing can be charged.
 * FeedCache keeps the last string together with the inputs it was made from, and hands it out
 * until one of those compares different.
 */
#include "veskd/board/ctftime.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>
#include <vector>

#include "award/total.h"
#include "platform/json.h"
#include "veskd/board/frozen_board.h"

namespace veskd {
namespace {

using Task = std::pair<std::string, int64_t>;  // category, point value

struct Standing {
  const std::string* teamID = nullptr;
  size_t firstIndex = 0;
  award::Total total;
  int64_t reachedAt = 0;
  // Each task with the time of the team's first award for it.
  std::map<std::string, std::pair<int64_t, int64_t>> solved;  // name -> points, time
};

// Both the task list and the taskStats keys are made here, so the two spell a task alike.
std::string taskName(const Task& t) { return fmt::format("{} {}", t.first, t.second); }

// Every task open by the maxima of `log`, and every task it holds.
std::set<Task> listTasks(const PointsLogVersion& log, const Inventories& inventories, bool devel) {
  // The set drops repeats and sorts points as numbers, so "misc 3" precedes "misc 10";
  // Standing::solved sorts by the finished name and has them the other way round.
  std::set<Task> tasks;
  for (size_t i = 0; i < log.Size(); ++i) tasks.emplace(log[i].Category, log[i].Points);
  for (const auto& [name, unlocked] : UnlockedPuzzles(inventories, log, devel)) {
    // The end marker, when there, follows the category's own point values.
    const size_t values = std::min(unlocked.size(), FindCategory(inventories, name)->Puzzles.size());
    // With three puzzles and four unlocked entries, values is 3 and the marker is not listed as a
    // task.
    for (size_t i = 0; i < values; ++i) tasks.emplace(name, unlocked[i]);
  }
  return tasks;
}

}  // namespace

std::string CtftimeFeed(const PointsLogVersion& log, const TeamNamesVersion& names,
                        const Inventories& inventories, bool devel,
                        const std::function<bool(const std::string&)>& ranked,
                        const ScoredLog* scored, const FeedHints& hints) {
  std::unordered_map<std::string_view, size_t> byTeam;
  std::vector<Standing> standings;
  for (size_t i = 0; i < log.Size(); ++i) {
    const auto a = log[i];  // its texts are the log's, which outlives the standings
    if (ranked && !ranked(a.TeamID)) continue;
    // The size is the index a new team's standing is about to get; for a known team the stored
    // index stays.
    auto [at, fresh] = byTeam.try_emplace(a.TeamID, standings.size());
    if (fresh) standings.push_back({&a.TeamID, i, {}, 0, {}});
    Standing& s = standings[at->second];
    const int64_t worth = scored ? scored->Worth(i) : a.Points;
    // Points of 0 change no total, so they do not date it either.
    if (worth != 0) {
      s.total.Add(worth);
      s.reachedAt = std::max(s.reachedAt, a.When);
    }
    // Only the first award in log order is kept: two awards of "crypto 3" add 6 to the total, yet
    // the stats show 3 points at the first one's time.
    s.solved.try_emplace(taskName({a.Category, a.Points}), worth, a.When);
  }
  if (hints.hints) {
    for (const HintPurchase& p : hints.hints->Purchases()) {
      if (hints.freeze && !ShownWhenFrozen(p.When, *hints.freeze)) continue;
      // A team with no award on this board has no standing to take from.
      auto at = byTeam.find(p.TeamID);
      if (at == byTeam.end()) continue;
      Standing& s = standings[at->second];
      if (p.Cost == 0) continue;
      s.total.Add(-p.Cost);
      s.reachedAt = std::max(s.reachedAt, p.When);
    }
  }
  // Erasing and sorting move the standings, so the indices in byTeam must not be used from here
  // on.
  std::erase_if(standings, [](const Standing& s) { return !s.total.Positive(); });
  std::sort(standings.begin(), standings.end(), [](const Standing& x, const Standing& y) {
    // Totals compare unclamped, so two teams both shown as 9223372036854775807 can still rank
    // apart.
    if (x.total != y.total) return x.total > y.total;
    if (x.reachedAt != y.reachedAt) return x.reachedAt < y.reachedAt;
    // No two teams share a first index, so the order is fully determined although std::sort is not
    // stable.
    return x.firstIndex < y.firstIndex;
  });

  std::string out = R"({"tasks":[)";
  bool first = true;
  for (const Task& t : listTasks(log, inventories, devel)) {
    if (!first) out.push_back(',');
    first = false;
    platform::AppendAsciiJsonString(out, taskName(t));
  }
  out.append(R"(],"standings":[)");
  for (size_t pos = 0; pos < standings.size(); ++pos) {
    const Standing& s = standings[pos];
    if (pos > 0) out.push_back(',');
    fmt::format_to(std::back_inserter(out), R"({{"pos":{},"team":)", pos + 1);
    auto name = names.Names.find(*s.teamID);
    platform::AppendAsciiJsonString(out, name == names.Names.end() ? "" : name->second);
    fmt::format_to(std::back_inserter(out), R"(,"score":{},"taskStats":{{)", s.total.Clamped());
    bool firstTask = true;
    for (const auto& [task, stat] : s.solved) {
      if (!firstTask) out.push_back(',');
      firstTask = false;
      platform::AppendAsciiJsonString(out, task);
      fmt::format_to(std::back_inserter(out), R"(:{{"points":{},"time":{}}})", stat.first,
                     stat.second);
    }
    fmt::format_to(std::back_inserter(out), R"(}},"lastAccept":{}}})", s.reachedAt);
  }
  out.append("]}");
  return out;
}

std::shared_ptr<const std::string> FeedCache::Current(
    const ExportPieces& pieces, bool devel, const std::shared_ptr<const ScoringRules>& scoring,
    const FeedHints& hints) {
  // Held while the feed is built, so concurrent callers wait for one build and share it.
  std::lock_guard lock(mu_);
  // Rules are compared by pointer; holding scoring_ keeps that address from being reused by other
  // rules.
  if (!feed_ || piecesId_ != pieces.Id() || scoring_ != scoring || hints_ != hints) {
    const StateSnapshot& snap = pieces.Snapshot();
    auto scored = scoring ? ScoredLog::Make(*scoring, *snap.Log) : nullptr;
    feed_ = std::make_shared<const std::string>(
        CtftimeFeed(*snap.Log, *snap.Names, pieces.Inventory(), devel, {}, scored.get(), hints));
    // The keys change only once the new feed exists, so an exception while building leaves the old
    // feed with its own keys.
    piecesId_ = pieces.Id();
    scoring_ = scoring;
    hints_ = hints;
  }
  return feed_;
}

}  // namespace veskd
