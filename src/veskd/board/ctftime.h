// The standings feed that contest-rating sites poll ("/ctftime.json"):
//
//   {"tasks":["crypto 1",…],"standings":[{"pos":1,"team":"…","score":N,
//     "taskStats":{"crypto 1":{"points":1,"time":UNIX},…},"lastAccept":UNIX},…]}
//
// Teams rank as on the web client's scoreboard: by the total of their awards'
// point values (or of what they are worth under dynamic scoring), then by the
// earlier time at which they reached it (the time of their last award worth
// other than 0, or of their last purchase of a hint that cost something,
// whichever came later), then by their first award's place in the log. The
// hints a team bought are taken off its total. Teams whose total is not above 0 are left out. A task is named by
// its category and point value; the tasks are those open by the awards the
// feed is made from, and those solved. Every string is written in ASCII.
//
// CtftimeFeed is a pure function; FeedCache is thread-safe.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/clock.h"
#include "veskd/board/export.h"
#include "veskd/board/scoring.h"

namespace veskd {

// The purchases of hints a feed takes off the totals: every one of `hints`,
// or on a frozen board those made up to `freeze`. No hints, none.
struct FeedHints {
  std::shared_ptr<const HintsVersion> hints;
  std::optional<platform::UnixTime> freeze;
  bool operator==(const FeedHints&) const = default;
};

// The feed over the awards of `log`, with the teams' names from `names`;
// with `ranked`, only the teams it accepts are in the standings; with
// `scored` (made of the same log), each award counts what it is worth under
// dynamic scoring rather than its point value; `hints` are the purchases
// taken off the totals.
std::string CtftimeFeed(const PointsLogVersion& log, const TeamNamesVersion& names,
                        const Inventories& inventories, bool devel,
                        const std::function<bool(const std::string&)>& ranked = {},
                        const ScoredLog* scored = nullptr, const FeedHints& hints = {});

// The feed of the last pieces asked for, made again only for other pieces.
class FeedCache {
 public:
  std::shared_ptr<const std::string> Current(const ExportPieces& pieces, bool devel,
                                             const std::shared_ptr<const ScoringRules>& scoring,
                                             const FeedHints& hints = {});

 private:
  std::mutex mu_;
  uint64_t piecesId_ = 0;
  std::shared_ptr<const ScoringRules> scoring_;
  FeedHints hints_;
  std::shared_ptr<const std::string> feed_;
};

}  // namespace veskd
