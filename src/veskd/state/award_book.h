// What the boards show of each award, worked out for the award events as
// the points log grows: the team keys of the board everybody is shown (a
// team's key is the index of its first shown award among the shown awards,
// as in the state export), and each puzzle's solves so far.
//
// Which awards are shown is up to the contest rules, which live above the
// store: an AwardShowing hides the awards of revoked teams from every board
// but their own and strikes single awards from every board. A freeze time
// hides what is made after it from every board but the team's own.
//
// An AwardBook belongs to one thread (the store's maintenance thread);
// AwardShowing implementations are immutable and shared.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/clock.h"
#include "veskd/state/snapshot.h"

namespace veskd {

class AwardShowing {
 public:
  virtual ~AwardShowing() = default;
  // The award leaves every board but its team's own.
  virtual bool Hidden(std::string_view team, std::string_view cat, int64_t points) const = 0;
  // The award leaves its team's own board too.
  virtual bool Struck(std::string_view team, std::string_view cat, int64_t points) const = 0;
  // The teams whose awards leave the boards of the others, in any order.
  virtual std::vector<std::string> RevokedTeams() const = 0;
};

class AwardBook {
 public:
  struct Seen {
    bool everyone = true;  // on every board
    bool own = true;       // on its team's own board
    // The team's key on the board everybody is shown; none when it has no
    // award there.
    std::optional<std::string> key;
    // The award's place among the puzzle's solves on the board its viewers
    // see: 1, 2 or 3, and 0 after.
    int solve = 0;
  };
  using SeenFn = std::function<void(const PointsLogVersion::Award&, const Seen&)>;

  // Takes the awards of `log` up to `end` under `showing` (null: every
  // award shown) and `freeze`, calling `seen` for each award taken since the
  // last call. When the log is not an append to the last one, or the rules
  // or the freeze time changed, the book starts again: the awards it had
  // taken are taken again silently (and, for a log that is not an append,
  // every award up to `end`).
  void Advance(std::shared_ptr<const PointsLogVersion> log, size_t end,
               std::shared_ptr<const AwardShowing> showing,
               std::optional<platform::UnixTime> freeze, const SeenFn& seen);

  // The key of `team` on the board everybody is shown, as last taken.
  std::optional<std::string> Key(const std::string& team) const;
  // Awards taken so far.
  size_t Taken() const { return taken_; }

 private:
  Seen take(const PointsLogVersion::Award& a);

  std::shared_ptr<const PointsLogVersion> log_;
  std::shared_ptr<const AwardShowing> showing_;
  std::optional<platform::UnixTime> freeze_;
  size_t taken_ = 0;
  size_t shown_ = 0;  // awards taken that everybody is shown
  std::unordered_map<std::string, std::string> keys_;
  std::unordered_map<std::string, int64_t> solves_;  // by category, NUL, point value
};

}  // namespace veskd
