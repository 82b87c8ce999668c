// The points log and its snapshot: reading "points.log", "messages.html" and
// the names of the log's teams again only when their files changed, and
// handing out the result as one immutable StateSnapshot.
//
// A points log that kept its identity and grew is read from where the last
// reading ended; its bytes are not kept, but a digest tells an unchanged file
// read again, and the bytes just before the last complete line's end tell an
// append from a rewrite. The awards read are counted in the log, and each
// malformed line written there, once, when first read.
//
// Snapshot and SnapshotIfReady may be called from any number of threads at
// once; one lock guards what was read, so one thread reads a changed file
// while the others wait for it (or, in SnapshotIfReady, decline).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/clock.h"
#include "platform/fs.h"
#include "veskd/state/file_version.h"
#include "veskd/state/snapshot.h"
#include "veskd/state/teams.h"
#include "veskd/state/watch.h"

namespace veskd {

class SnapshotReader {
 public:
  // `fs` is the state directory's view; the names of the log's teams come
  // from `teams`.
  SnapshotReader(const platform::View& fs, StateWatch& watch, TeamRegistry& teams)
      : fs_(fs), watch_(watch), teams_(teams) {}
  SnapshotReader(const SnapshotReader&) = delete;
  SnapshotReader& operator=(const SnapshotReader&) = delete;

  // Checks "points.log" and "messages.html" (identity, size and times, or
  // the watch's events) and the team files (through the watch) at every
  // call, and reads again only what changed.
  std::shared_ptr<const StateSnapshot> Snapshot() { return snapshot(true); }
  // Snapshot() for a thread that must not block: null while another thread
  // reads a file for a snapshot or when a file changed and must be read again.
  std::shared_ptr<const StateSnapshot> SnapshotIfReady() { return snapshot(false); }

 private:
  // SHA-256 over the points log's bytes as they are read.
  struct LogDigest;
  // The points log as last read.
  struct LogState {
    FileVersion file;
    bool settled = false;  // as in FileState
    int64_t size = 0;           // bytes read
    size_t complete = 0;        // end of the last line read that ended in a line feed
    size_t completeAwards = 0;  // awards read from the lines before `complete`
    size_t completeLines = 0;   // line feeds before `complete`
    size_t lines = 0;           // line feeds in all bytes read
    std::string before;         // the bytes up to `complete`, at most kAppendCheck of them
    std::shared_ptr<LogDigest> upToComplete;  // of the bytes before `complete`
    std::string digest;                       // of all bytes read
    std::shared_ptr<const PointsLogVersion> version;
    // The clock before the stat that led to the last reading: a change made
    // later gives the file a later change time than this.
    platform::Time readAt = platform::Time::min();
  };
  static constexpr size_t kAppendCheck = 256;

  std::shared_ptr<const StateSnapshot> snapshot(bool mayRead);
  // Reads the points log, whose stat at `now` gave `v`; `checkedAt` is as
  // for SettledAt.
  void readLog(const FileVersion& v, platform::Time checkedAt, platform::Time now);
  // Takes `tail`, the bytes from `at` on, for an append to the version read:
  // it starts with log_.before.
  void extendLog(const FileVersion& v, platform::Time checkedAt, size_t at, std::string_view tail);
  void readMessages(const FileVersion& v, platform::Time checkedAt);
  // The names of `log`'s teams at team epoch `epoch`; `old`, if any, is the
  // snapshot whose names were read at epoch `since`.
  std::shared_ptr<const TeamNamesVersion> readNames(const PointsLogVersion& log,
                                                    const StateSnapshot* old, uint64_t since,
                                                    uint64_t epoch);

  const platform::View& fs_;
  StateWatch& watch_;
  TeamRegistry& teams_;

  // The snapshot and what it was read from; mu_ guards all of it.
  std::mutex mu_;
  // Set while a thread holding mu_ reads a changed file, which is when
  // SnapshotIfReady declines rather than wait for the lock.
  std::atomic<bool> reading_{false};
  LogState log_;
  FileState messages_;
  uint64_t namesEpoch_ = 0;
  uint64_t logEpoch_ = 0, messagesEpoch_ = 0;
  std::shared_ptr<const StateSnapshot> snap_;
};

}  // namespace veskd
