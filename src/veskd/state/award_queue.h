// The award queue and its merge into the points log.
//
// An award is made durable by the request that earns it: a file written and
// flushed in "points.tmp" (or a spare one overwritten) is renamed into
// "points.new" and the directory is flushed, all before Queue returns. The
// maintenance thread's Merge then takes every queued award at once, appends
// the new ones to "points.log" with one write and hands the flush of that
// write, and the removal of the merged queue files, to the FlushBehind
// thread.
//
// Queue, Queued and Merged may be called from any thread; Merge and
// ForgetLog only from the maintenance thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "award/award.h"
#include "platform/error.h"
#include "platform/fs.h"
#include "veskd/state/flush_behind.h"
#include "veskd/state/shared_flush.h"
#include "veskd/state/snapshot.h"

namespace veskd {

class AwardQueue {
 public:
  // `fs` is the state directory's view and `root` its path as error texts
  // name it (see ClientError); `flushes` takes the flushes and removals
  // behind the merge, and need not be constructed yet: nothing uses it
  // before the first Queue or Merge.
  AwardQueue(const platform::View& fs, FlushBehind& flushes, std::string root)
      : fs_(fs), flushes_(flushes), root_(std::move(root)) {}
  AwardQueue(const AwardQueue&) = delete;
  AwardQueue& operator=(const AwardQueue&) = delete;

  // Queues `a` durably, unless `log` holds the award already or its fields
  // would not read back from its line.
  platform::Status Queue(const award::T& a, const PointsLogVersion& log);
  // One merge pass over the queue, against the awards of `snap`.
  void Merge(const StateSnapshot& snap);
  // The files in "points.new" that wait to be merged: those merged already
  // and waiting for their removal are left out. 0 when it cannot be listed.
  size_t Queued();
  // The awards merged into the points log since the start.
  uint64_t Merged() const { return merged_.load(); }
  // Closes the points log kept open for appending, as a reset removes it.
  void ForgetLog() { pointsLog_.reset(); }

 private:
  // The open points log that merges append to, opened again when the file
  // at "points.log" is another one or the last flush of it failed.
  platform::Result<std::shared_ptr<platform::File>> appendablePointsLog();

  const platform::View& fs_;
  FlushBehind& flushes_;
  const std::string root_;
  SharedFlush queueFlush_;
  // Kept open across merges (maintenance thread only): a close after each
  // pass's flush would tell the state watch the log changed once more.
  std::shared_ptr<platform::File> pointsLog_;
  std::atomic<uint64_t> merged_{0};
};

}  // namespace veskd
