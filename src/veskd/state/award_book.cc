/*
 * Replays the points log in order and works out how each award appears on the boards. Advance
 * decides whether the earlier state still holds or must be rebuilt, then passes each award through
 * take, which updates the counts and keys that later awards and Key depend on.
 */
#include "veskd/state/award_book.h"

#include <fmt/format.h>

namespace veskd {

void AwardBook::Advance(std::shared_ptr<const PointsLogVersion> log, size_t end,
                        std::shared_ptr<const AwardShowing> showing,
                        std::optional<platform::UnixTime> freeze, const SeenFn& seen) {
  end = std::min(end, log->Size());
  const bool appended = log_ && log->Extends(*log_);
  if (!appended || showing != showing_ || freeze != freeze_) {
    // With taken_ at 5 and end at 8, an append under new rules replays five awards silently and
    // reports three. For a log that is no append, all eight are silent.
    const size_t silent = appended ? std::min(taken_, end) : end;
    showing_ = std::move(showing);
    freeze_ = freeze;
    taken_ = shown_ = 0;
    keys_.clear();
    solves_.clear();
    for (; taken_ < silent; ++taken_) (void)take((*log)[taken_]);
  }
  log_ = std::move(log);
  for (; taken_ < end; ++taken_) {
    const auto a = (*log_)[taken_];
    const Seen s = take(a);
    if (seen) seen(a, s);
  }
}

AwardBook::Seen AwardBook::take(const PointsLogVersion::Award& a) {
  Seen s;
  if (showing_) {
    s.own = !showing_->Struck(a.TeamID, a.Category, a.Points);
    s.everyone = s.own && !showing_->Hidden(a.TeamID, a.Category, a.Points);
  }
  if (freeze_ && !(platform::UnixTime{a.When, 0} <= *freeze_)) s.everyone = false;
  // A team holds a puzzle once, so the solves shown before this one are the
  // same on every board that shows it.
  std::string puzzle(a.Category);
  // The NUL keeps category "a1" with 0 points apart from "a" with 10.
  puzzle.push_back('\0');
  puzzle.append(std::to_string(a.Points));
  int64_t& solves = solves_[puzzle];
  const int64_t place = solves + 1;
  s.solve = place <= 3 ? static_cast<int>(place) : 0;
  if (s.everyone) {
    ++solves;
    auto [it, fresh] = keys_.try_emplace(a.TeamID);
    // shown_ is raised after this, so a team first shown by the fourth public award gets key "3"
    // and keeps it.
    if (fresh) it->second = fmt::format("{}", shown_);
    ++shown_;
  }
  if (auto it = keys_.find(a.TeamID); it != keys_.end()) s.key = it->second;
  return s;
}

std::optional<std::string> AwardBook::Key(const std::string& team) const {
  auto it = keys_.find(team);
  if (it == keys_.end()) return std::nullopt;
  return it->second;
}

}  // namespace veskd
