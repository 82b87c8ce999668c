/*
 * Turns inotify events on the state directory and on "teams" into one counter, the epoch, which
 * tells callers whether what they read earlier may be stale. Sync polls without blocking and takes
 * mu_ to drain the queue only if events wait, another thread is draining, or "teams" is unwatched.
 * Draining also renews the watch on "teams".
 */
#include "veskd/state/teamwatch.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace veskd {
namespace {

constexpr uint32_t kDirEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr uint32_t kTeamEvents = kDirEvents | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE;

}  // namespace

TeamWatch::TeamWatch(std::string stateDir) : stateDir_(std::move(stateDir)) {
  if (stateDir_.empty()) return;
  fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0) return;
  stateWatch_ = ::inotify_add_watch(fd_, stateDir_.c_str(), kDirEvents);
  if (stateWatch_ < 0) {
    ::close(fd_);
    // Sync and the destructor take a negative fd_ to mean that there is no inotify queue.
    fd_ = -1;
    return;
  }
  std::lock_guard lock(mu_);
  // This may fail when "teams" does not exist yet; teamsWatch_ is then negative and later drains
  // try again.
  watchTeamsLocked();
}

TeamWatch::~TeamWatch() {
  if (fd_ >= 0) ::close(fd_);
}

void TeamWatch::watchTeamsLocked() {
  const std::string teams = stateDir_ + "/teams";
  teamsWatch_.store(::inotify_add_watch(fd_, teams.c_str(), kTeamEvents),
                    std::memory_order_release);
}

uint64_t TeamWatch::Sync() {
  if (fd_ < 0 || !Watching()) {
    if (fd_ >= 0) {
      std::lock_guard lock(mu_);
      drainLocked();
    }
    // Moves on even if the drain has just restored the watch, because changes made before that
    // left no event.
    return epoch_.fetch_add(1, std::memory_order_acq_rel) + 1;
  }
  pollfd p{fd_, POLLIN, 0};
  // Polled before draining_ is read: a queue found empty was emptied by a
  // thread that had raised draining_ before it read the events.
  const bool ready = ::poll(&p, 1, 0) > 0;
  if (!ready && draining_.load(std::memory_order_seq_cst) == 0) return Epoch();
  std::lock_guard lock(mu_);
  drainLocked();
  return Epoch();
}

void TeamWatch::drainLocked() {
  draining_.fetch_add(1, std::memory_order_seq_cst);
  bool changed = false;
  alignas(inotify_event) char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // The descriptor does not block, so an empty queue ends the loop with an error from read.
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(buf + at);
      // Records vary in length: a 16-byte header followed by 16 bytes of padded name puts the next
      // one 32 bytes on.
      at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      changed = true;
      const int teams = teamsWatch_.load(std::memory_order_relaxed);
      // A watch follows the directory, not its path, so a "teams" renamed away would keep
      // reporting until removed.
      if (ev->wd == teams && (ev->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF))) {
        (void)::inotify_rm_watch(fd_, teams);
        teamsWatch_.store(-1, std::memory_order_release);
      }
      if (ev->wd == stateWatch_ && ev->len > 0 && std::strcmp(ev->name, "teams") == 0) {
        // A new "teams" is watched before the epoch moves on, so a change in
        // it after this point makes an event of its own.
        watchTeamsLocked();
      }
    }
  }
  if (!Watching()) watchTeamsLocked();
  // One step covers the whole batch, and it comes before draining_ falls, so a thread that reads
  // zero there also gets the new epoch.
  if (changed) epoch_.fetch_add(1, std::memory_order_acq_rel);
  draining_.fetch_sub(1, std::memory_order_seq_cst);
}

}  // namespace veskd
