// Tells the state store when a team file may have changed, so that display
// names can be kept between requests: inotify on the state directory (for the
// directory "teams" coming and going) and on "teams" itself (for every file
// in it created, written, renamed or removed).
//
// Sync applies every event the kernel queued before it was called, so a
// change made before a request began is seen by that request. It may be
// called from any number of threads at once. When the watch cannot be kept
// (no inotify, no "teams" directory, a state directory that is not on the
// operating system's file system, an event queue that overflowed) the epoch
// moves on at every Sync, and callers read the files every time.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace veskd {

class TeamWatch {
 public:
  // `stateDir` is the state directory's path on the operating system, or empty.
  explicit TeamWatch(std::string stateDir);
  ~TeamWatch();
  TeamWatch(const TeamWatch&) = delete;
  TeamWatch& operator=(const TeamWatch&) = delete;

  // The epoch after every queued event is applied: it changes whenever a team
  // file may have changed since the previous value was handed out.
  uint64_t Sync();
  // The epoch without looking for new events.
  uint64_t Epoch() const { return epoch_.load(std::memory_order_acquire); }
  // Whether team files are watched; when not, every Sync moves the epoch on.
  bool Watching() const { return teamsWatch_.load(std::memory_order_acquire) >= 0; }

 private:
  void drainLocked();
  void watchTeamsLocked();

  const std::string stateDir_;
  int fd_ = -1;
  int stateWatch_ = -1;
  std::atomic<int> teamsWatch_{-1};
  std::atomic<uint64_t> epoch_{1};
  // Above zero while a thread takes events off the queue and applies them: a
  // thread that finds the queue empty then waits for it on mu_.
  std::atomic<int> draining_{0};
  std::mutex mu_;
};

}  // namespace veskd
