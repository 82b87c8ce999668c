// Test and benchmark access to the store's internals: run one refresh or one
// merge pass, set the clock, and run the maintenance loop so that it can be
// stopped. Not for use by the server itself.
#pragma once

#include <functional>
#include <thread>

#include "veskd/state/state.h"

namespace veskd {

class StateTesting {
 public:
  static void SetClock(State& s, std::function<platform::Time()> now) { s.now_ = std::move(now); }
  // Refresh and CollectPoints return once the pass's flush and removals are done.
  static void Refresh(State& s) {
    s.refresh();
    s.flushBehind_.Drain();
  }
  static void MaybeInitialize(State& s) { s.maybeInitialize(); }
  static void UpdateEnabled(State& s) { s.updateEnabled(); }
  static void CollectPoints(State& s) {
    s.collectPoints();
    s.flushBehind_.Drain();
  }
  // The pass alone: its flush and removals may still be under way.
  static void CollectPointsHanded(State& s) { s.collectPoints(); }
  static void DrainMerges(State& s) { s.flushBehind_.Drain(); }
  static size_t PendingRefreshes(State& s) { return s.refreshNow_.Len(); }
  // Takes the waiting refresh signals, as the maintenance loop would.
  static void TakeRefreshSignals(State& s) {
    while (s.refreshNow_.TryRecv()) {
    }
  }
  static size_t PendingEvents(State& s) { return s.eventStream_.Len(); }

  // Runs the maintenance loop on a thread of its own until Stop.
  class Loop {
   public:
    Loop(State& s, platform::Duration interval)
        : s_(s), thread_([&s, interval] { s.maintain(interval); }) {}
    ~Loop() { Stop(); }
    void Stop() {
      if (!thread_.joinable()) return;
      s_.stopForTest_.store(true);
      // A full queue wakes the loop as well; a blocking send could outlast it.
      (void)s_.refreshNow_.TrySend(true);
      thread_.join();
      s_.stopForTest_.store(false);
    }

   private:
    State& s_;
    std::thread thread_;
  };
};

}  // namespace veskd
