// Tells the state store which of its files may have changed, so that what it
// read from them can be kept between requests: inotify on the state directory
// (for "points.log" and "messages.html", and for the directory "teams" coming
// and going) and on "teams" itself (for every team file created, written,
// renamed or removed).
//
// Sync applies every event the kernel queued before it was called, so a
// change made before a request began is seen by that request. It may be
// called from any number of threads at once. Each kind of file has an epoch
// that moves on whenever such a file may have changed. What cannot be watched
// (no inotify, a state directory that is not on the operating system's file
// system or is on a network file system, whose other clients' changes make no
// events, no "teams" directory, an event queue that overflowed) counts as
// changed at every Sync, and callers check the files themselves.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace veskd {

class StateWatch {
 public:
  enum Kind { kPointsLog, kMessages, kTeams, kKinds };
  struct Epochs {
    uint64_t of[kKinds] = {};
    uint64_t operator[](Kind k) const { return of[k]; }
  };

  // `stateDir` is the state directory's path on the operating system, or empty.
  explicit StateWatch(std::string stateDir);
  ~StateWatch();
  StateWatch(const StateWatch&) = delete;
  StateWatch& operator=(const StateWatch&) = delete;

  // The epochs after every queued event is applied.
  Epochs Sync();
  // The epoch of `k` without looking for new events.
  uint64_t Epoch(Kind k) const { return epoch_[k].load(std::memory_order_acquire); }
  // Whether changes of `k` make events; when not, every Sync moves its epoch on.
  bool Watching(Kind k) const;

 private:
  void drainLocked();
  void watchTeamsLocked();
  void bump(Kind k) { epoch_[k].fetch_add(1, std::memory_order_acq_rel); }

  const std::string stateDir_;
  int fd_ = -1;
  int stateWatch_ = -1;
  std::atomic<int> teamsWatch_{-1};
  std::atomic<bool> lost_{false};  // the state directory itself was removed or moved
  std::atomic<uint64_t> epoch_[kKinds] = {1, 1, 1};
  // Above zero while a thread takes events off the queue and applies them: a
  // thread that finds the queue empty then waits for it on mu_.
  std::atomic<int> draining_{0};
  std::mutex mu_;
};

}  // namespace veskd
