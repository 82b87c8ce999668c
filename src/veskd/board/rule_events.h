// The contest rules' part in the live events (state/store_events.h): how
// "revoked" shows the awards, and the events the store cannot see for
// itself because they follow from the rules and the providers: a release
// time passed, a category added, its puzzles changed ("replaced") or
// withdrawn, each as the teams are offered it (a category held back by
// "release" is not there yet).
//
// ShowingOf's function and the watch are called from the store's
// maintenance thread only; what they return is immutable.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "veskd/board/rules.h"
#include "veskd/content/provider.h"
#include "veskd/state/award_book.h"
#include "veskd/state/event_feed.h"

namespace veskd {

// The showing of the awards under the current "revoked"; the same pointer
// while the file's rules stay the same, and null while there are none.
std::function<std::shared_ptr<const AwardShowing>()> ShowingOf(
    std::shared_ptr<const RulesSource> rules);

// The refresh hook that publishes release and category events into `feed`.
// The first categories it finds, at the first call or (while the providers
// have yet to read their directories) at the first that finds any, are taken
// silently, as are the release times passed by then.
std::function<void(int64_t)> ContestWatch(std::shared_ptr<const RulesSource> rules,
                                          std::vector<std::shared_ptr<PuzzleProvider>> providers,
                                          EventFeed& feed);

}  // namespace veskd
