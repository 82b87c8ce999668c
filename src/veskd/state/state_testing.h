// Test and benchmark access to the store's internals: run one refresh or one
// merge pass, and run the maintenance loop on a thread until it is stopped.
// Not for use by the server itself.
#pragma once

#include <functional>
#include <thread>

#include "veskd/state/state.h"

namespace veskd {

class StateTesting {
 public:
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

  // Runs the maintenance loop on a thread of its own, with a ticker of the
  // given period, until Stop closes the ticker.
  class Loop {
   public:
    Loop(State& s, platform::Duration interval)
        : ticker_(interval), thread_([&s, this] { s.maintain(ticker_); }) {}
    ~Loop() { Stop(); }
    void Stop() {
      if (!thread_.joinable()) return;
      ticker_.Close();
      thread_.join();
    }

   private:
    platform::PeriodicTicker ticker_;
    std::thread thread_;
  };
};

}  // namespace veskd
