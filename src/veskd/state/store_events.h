// The events the state store makes (event_feed.h): a registration when it
// succeeds, and, found by comparing what each refresh reads with what the
// last one read, an award merged, the messages changed, the contest paused
// or resumed, the freeze set, moved or lifted, a team revoked or restored.
// The state first read is taken silently.
//
// An award is announced only once the points log holds it on stable
// storage: the refresh that merged it notes how long the log was after its
// pass, and the events wait until the flush-behind thread reports that
// pass's flush. Awards that reach the log otherwise (written there by hand)
// are announced when no merged award waits before them.
//
// Registered may be called from any thread; everything else from the
// store's maintenance thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "veskd/state/award_book.h"
#include "veskd/state/event_feed.h"
#include "veskd/state/snapshot.h"

namespace veskd {

class StoreEvents {
 public:
  EventFeed& Feed() { return feed_; }

  // The rules' view of the awards, asked at every step; without it every
  // award is shown. Set before the maintenance thread starts.
  void SetShowing(std::function<std::shared_ptr<const AwardShowing>()> showing) {
    showing_ = std::move(showing);
  }

  void Registered(const std::string& teamID, const std::string& name, int64_t now);

  // What a step of the maintenance loop found.
  struct Found {
    const StateSnapshot* snap = nullptr;
    bool enabled = true;
    std::optional<platform::UnixTime> freeze;
    uint64_t passesHanded = 0;   // FlushBehind::PassesHanded
    uint64_t passesFlushed = 0;  // FlushBehind::PassesFlushed
    int64_t now = 0;
  };
  // At the end of every refresh (`refresh`), and after a flush.
  void Step(const Found& f, bool refresh);

 private:
  void publishAward(const PointsLogVersion::Award& a, const AwardBook::Seen& s,
                    const StateSnapshot& snap);
  void publishTeam(const char* kind, const std::string& teamID, const std::optional<std::string>& key,
                   const StateSnapshot& snap, int64_t now);

  EventFeed feed_;
  std::function<std::shared_ptr<const AwardShowing>()> showing_;
  AwardBook book_;
  bool started_ = false;
  std::shared_ptr<const std::string> messages_;
  bool enabled_ = true;
  std::optional<platform::UnixTime> freeze_;
  std::shared_ptr<const AwardShowing> shownBy_;
  // Merge passes not yet flushed: the pass's number and the log's length
  // in awards after it.
  std::deque<std::pair<uint64_t, size_t>> waiting_;
  uint64_t handedSeen_ = 0;
};

}  // namespace veskd
