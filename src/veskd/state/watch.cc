#include "veskd/state/watch.h"

#include <poll.h>
#include <sys/inotify.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace veskd {
namespace {

constexpr uint32_t kDirEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr uint32_t kFileEvents = kDirEvents | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE;

// Network and user-space file systems, on which a change made elsewhere
// makes no event here.
bool remote(const std::string& dir) {
  struct statfs fs;
  if (::statfs(dir.c_str(), &fs) != 0) return true;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x6969:      // NFS
    case 0x517B:      // SMB
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
    case 0x65735546:  // FUSE
    case 0x01021997:  // 9P
    case 0x00C36400:  // Ceph
    case 0x47504653:  // GPFS
    case 0x0BD00BD0:  // Lustre
      return true;
    default:
      return false;
  }
}

}  // namespace

StateWatch::StateWatch(std::string stateDir) : stateDir_(std::move(stateDir)) {
  if (stateDir_.empty() || remote(stateDir_)) return;
  fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0) return;
  stateWatch_ = ::inotify_add_watch(fd_, stateDir_.c_str(), kFileEvents);
  if (stateWatch_ < 0) {
    ::close(fd_);
    fd_ = -1;
    return;
  }
  std::lock_guard lock(mu_);
  watchTeamsLocked();
}

StateWatch::~StateWatch() {
  if (fd_ >= 0) ::close(fd_);
}

bool StateWatch::Watching(Kind k) const {
  if (fd_ < 0 || lost_.load(std::memory_order_acquire)) return false;
  return k != kTeams || teamsWatch_.load(std::memory_order_acquire) >= 0;
}

void StateWatch::watchTeamsLocked() {
  const std::string teams = stateDir_ + "/teams";
  teamsWatch_.store(::inotify_add_watch(fd_, teams.c_str(), kFileEvents),
                    std::memory_order_release);
}

void StateWatch::bumpAllTeams() {
  allTeamsAt_.store(epoch_[kTeams].fetch_add(1, std::memory_order_acq_rel) + 1,
                    std::memory_order_release);
}

// The name is kept before mu_ is let go, so a thread that has seen the new
// epoch finds it in TeamsChanged, which takes mu_.
void StateWatch::bumpTeam(const char* name) {
  const uint64_t at = epoch_[kTeams].fetch_add(1, std::memory_order_acq_rel) + 1;
  // A registration makes several events in a row for one file.
  if (!teamChanges_.empty() && teamChanges_.back().second == name) {
    teamChanges_.back().first = at;
  } else {
    teamChanges_.emplace_back(at, name);
    if (teamChanges_.size() > kTeamChangesKept) {
      changesFloor_ = teamChanges_.front().first;
      teamChanges_.pop_front();
    }
  }
}

std::optional<std::vector<std::string>> StateWatch::TeamsChanged(uint64_t since) {
  std::lock_guard lock(mu_);
  if (since < allTeamsAt_.load(std::memory_order_acquire) || since < changesFloor_) {
    return std::nullopt;
  }
  std::vector<std::string> names;
  for (auto it = teamChanges_.rbegin(); it != teamChanges_.rend() && it->first > since; ++it) {
    names.push_back(it->second);
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

StateWatch::Epochs StateWatch::Sync() {
  if (fd_ < 0 || lost_.load(std::memory_order_acquire)) {
    for (int k = 0; k < kKinds; ++k) {
      if (k == kTeams) {
        bumpAllTeams();
      } else {
        bump(Kind(k));
      }
    }
  } else {
    pollfd p{fd_, POLLIN, 0};
    // Polled before draining_ is read: a queue found empty was emptied by a
    // thread that had raised draining_ before it read the events.
    const bool ready = ::poll(&p, 1, 0) > 0;
    if (ready || draining_.load(std::memory_order_seq_cst) > 0 || !Watching(kTeams)) {
      std::lock_guard lock(mu_);
      drainLocked();
    }
    if (!Watching(kTeams)) bumpAllTeams();
  }
  Epochs out;
  for (int k = 0; k < kKinds; ++k) out.of[k] = Epoch(Kind(k));
  return out;
}

void StateWatch::drainLocked() {
  draining_.fetch_add(1, std::memory_order_seq_cst);
  alignas(inotify_event) char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(buf + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      const int teams = teamsWatch_.load(std::memory_order_relaxed);
      if (ev->mask & IN_Q_OVERFLOW) {
        bump(kPointsLog);
        bump(kMessages);
        bumpAllTeams();
      } else if (ev->wd == teams) {
        if (ev->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
          (void)::inotify_rm_watch(fd_, teams);
          teamsWatch_.store(-1, std::memory_order_release);
        }
        // An event of the directory itself (its mode, say) may concern
        // every file in it.
        if (ev->len > 0 && ev->name[0] != '\0') {
          bumpTeam(ev->name);
        } else {
          bumpAllTeams();
        }
      } else if (ev->wd == stateWatch_ && ev->len > 0) {
        if (std::strcmp(ev->name, "points.log") == 0) bump(kPointsLog);
        if (std::strcmp(ev->name, "messages.html") == 0) bump(kMessages);
        if (std::strcmp(ev->name, "teams") == 0) {
          // A new "teams" is watched before its epoch moves on, so a change
          // in it after this point makes an event of its own.
          watchTeamsLocked();
          bumpAllTeams();
        }
      } else if (ev->wd == stateWatch_ && (ev->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED))) {
        // The state directory itself went: nothing is watched any longer.
        lost_.store(true, std::memory_order_release);
      }
    }
  }
  if (!Watching(kTeams) && !lost_.load()) {
    watchTeamsLocked();
    // What changed before the watch began made no event.
    if (Watching(kTeams)) bumpAllTeams();
  }
  draining_.fetch_sub(1, std::memory_order_seq_cst);
}

}  // namespace veskd
