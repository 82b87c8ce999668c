// Tells the state store which of its files may have changed, so that what it
// read from them can be kept between requests: inotify on the state directory
// (for "points.log" and "messages.html", and for the directory "teams" coming
// and going) and on "teams" itself (for every team file created, written,
// renamed or removed).
//
// Sync applies every event the kernel queued before it was called, so a
// change made before a request began is seen by that request. It may be
// called from any number of threads at once. Each kind of file has an epoch
// that moves on whenever such a file may have changed; for the team files the
// watch also tells which of them, by name (TeamsChanged). What cannot be watched
// (no inotify, a state directory that is not on the operating system's file
// system or is on a network file system, whose other clients' changes make no
// events, no "teams" directory, an event queue that overflowed) counts as
// changed at every Sync, and callers check the files themselves.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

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

  // The names of the team files that may have changed since the team epoch
  // was `since`, each once, in byte order; nullopt when any of them may have
  // (the directory "teams" came or went or was not watched, events were
  // lost, or `since` is older than the names kept).
  std::optional<std::vector<std::string>> TeamsChanged(uint64_t since);

  // Names kept for TeamsChanged; older changes count as changes of all.
  static constexpr size_t kTeamChangesKept = 4096;

 private:
  void drainLocked();
  void watchTeamsLocked();
  void bump(Kind k) { epoch_[k].fetch_add(1, std::memory_order_acq_rel); }
  // Moves the team epoch on for a change of any team file.
  void bumpAllTeams();
  void bumpTeam(const char* name);  // mu_ held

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
  // The team epoch at the latest change of any team file.
  std::atomic<uint64_t> allTeamsAt_{1};
  // Guarded by mu_: the team files changed, each with the epoch its last
  // event moved the team epoch to, oldest first; changes up to epoch
  // changesFloor_ are no longer kept.
  std::deque<std::pair<uint64_t, std::string>> teamChanges_;
  uint64_t changesFloor_ = 0;
};

}  // namespace veskd
