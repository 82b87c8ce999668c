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
  static void Refresh(State& s) { s.refresh(); }
  static void MaybeInitialize(State& s) { s.maybeInitialize(); }
  static void UpdateEnabled(State& s) { s.updateEnabled(); }
  static void CollectPoints(State& s) { s.collectPoints(); }
  static size_t PendingRefreshes(State& s) { return s.refreshNow_.Len(); }
  static size_t PendingEvents(State& s) { return s.eventStream_.Len(); }

  // Runs the maintenance loop on a thread of its own until Stop.
  class Loop {
   public:
    Loop(State& s, platform::Duration interval)
        : s_(s), thread_([&s, interval] { s.Maintain(interval); }) {}
    ~Loop() { Stop(); }
    void Stop() {
      if (!thread_.joinable()) return;
      s_.Stop();
      thread_.join();
    }

   private:
    State& s_;
    std::thread thread_;
  };
};

}  // namespace veskd
