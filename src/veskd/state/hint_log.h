// The hints teams bought: "hints.log" and the queue a purchase waits in
// until the maintenance thread merges it there.
//
// A purchase is made durable by the request that makes it, before it is
// answered, as an award is: a file "hints.tmp/KEY.SEQ" is written and
// flushed, renamed to "hints.new/KEY" (KEY the SHA-256 of team ID, category,
// point value and hint number: one name per team and hint, so that a
// purchase made twice before a merge queues once) and the directory is
// flushed. Merge appends every queued purchase that the log does not hold yet
// to "hints.log" with one write, flushes it, and only then removes the
// queue files; a purchase the log holds already is dropped from the queue.
// Nothing of this exists until the first purchase: the directories are made
// then.
//
// Queue, Bought and Current may be called from any number of threads at
// once; Merge from the maintenance thread only. Current's lock guards the
// version last read; it is held while a changed file is read, and otherwise
// only to compare what stat found with what was read.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/error.h"
#include "platform/fs.h"
#include "veskd/state/file_version.h"
#include "veskd/state/hints.h"

namespace veskd {

class HintLog {
 public:
  // `fs` is the state directory's view and `root` its path as error texts
  // name it (see ClientError).
  HintLog(const platform::View& fs, std::string root) : fs_(fs), root_(std::move(root)) {}
  HintLog(const HintLog&) = delete;
  HintLog& operator=(const HintLog&) = delete;

  // Queues `p` durably, unless it is bought already (in the log or the
  // queue); true when it queued it. Either way the purchase is on disk when
  // it returns. Fails when a field would not read back from its line.
  platform::Result<bool> Queue(const HintPurchase& p);
  // Whether `teamID` holds hint `n` of the puzzle: in the log, or queued.
  bool Bought(const std::string& teamID, const std::string& cat, int64_t points, int64_t n);
  // The log as it is now, read again only when the file changed; an empty
  // version while it does not exist.
  std::shared_ptr<const HintsVersion> Current();
  // One merge pass over the queue.
  void Merge();

 private:
  const platform::View& fs_;
  const std::string root_;
  std::atomic<uint64_t> staged_{0};  // numbers the staging files of this process

  std::mutex mu_;  // guards what follows
  FileVersion file_;
  bool settled_ = false;
  std::string bytes_;
  std::shared_ptr<const HintsVersion> version_ = HintsVersion::Empty();
};

}  // namespace veskd
