// The flushes and removals that the store's maintenance thread leaves to a
// thread of their own, so that waits on the file system's journal do not
// lengthen its loop, whose passes the answers wait for: the flush of each
// merge pass's append to "points.log" followed by the removal of that pass's
// queue files, and the flush of "event.log" after the maintenance thread
// wrote to it.
//
// A queue file is taken from the moment a pass claims it until its removal.
// Meanwhile the next passes leave it alone, as long as it is unchanged: no
// rename through Enqueue came over it since the claim, and the listing shows
// the identity (device, inode, size, mode and times) of the file that was
// read, so a file put in place by hand is read again too. Renames into the
// queue through Enqueue and the removals exclude each other name by name, so
// a removal never takes a newer award that came under the same name (an
// answer given again, or two awards whose fields join into one name).
//
// A merged queue file is not deleted but moved back into "points.tmp" as a
// spare, up to kMaxSpares of them, for a later award to overwrite: on a file
// system without a journal, which will not hand out an inode freed in the
// last minutes, allocating and freeing one inode per award makes every new
// file's allocation scan further, under the lock of the staging directory,
// and every deletion waits for the device to discard the file's block.
//
// Enqueue, Handed, TakeSpare and Drain may be called from any thread; Take, Read, Drop,
// Hand and SyncEvents only from the maintenance thread.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/env.h"
#include "platform/fs.h"

namespace veskd {

class FlushBehind {
 public:
  // `fs` is the state directory's view.
  // Its threads start through `env`, which must outlive it.
  FlushBehind(const platform::View& fs, platform::Env* env) : fs_(fs), env_(env) {}
  // Finishes everything handed over, then stops the thread.
  ~FlushBehind();
  FlushBehind(const FlushBehind&) = delete;
  FlushBehind& operator=(const FlushBehind&) = delete;

  // Renames the staging file `from` to `name` in "points.new".
  platform::Status Enqueue(const std::string& from, const std::string& name);

  // The path of a spare file in "points.tmp", which the caller now owns and
  // either enqueues, gives back with KeepSpare or removes; nullopt when none
  // is left.
  std::optional<std::string> TakeSpare();
  void KeepSpare(std::string path);
  // Forgets the spares, whose directory was emptied.
  void ForgetSpares();

  // Whether the queue file `listed` is one that an earlier pass merged and
  // that waits, unchanged, for its removal, or was removed after a listing
  // that still shows it.
  bool Handed(const platform::FileInfo& listed);
  // Forgets the files removed so far; called before a pass lists the queue,
  // which can no longer show them.
  void ForgetRemoved();

  // A queue file as one pass takes it: its name, and a ticket that tells
  // this claim from an earlier or later one on the same name.
  struct Claim {
    std::string name;
    uint64_t ticket = 0;
  };
  // Called before the file is opened, so that a rename over it from then on
  // makes the next pass read it again.
  Claim Take(const std::string& name);
  // The identity of the file that was read for `c`.
  void Read(const Claim& c, const platform::FileInfo& read);
  // `c` is not merged after all: the next pass reads the file again.
  void Drop(const Claim& c);
  // Flushes `log`, to which this pass appended its lines, and then removes
  // the queue files of `claims`. The log stays open for later passes.
  void Hand(std::shared_ptr<platform::File> log, std::vector<Claim> claims);
  // Whether a flush of a log handed over has failed since the last call: the
  // next pass opens the log again rather than trust the open file.
  bool TakeLogFailure() { return logFailed_.exchange(false); }
  // Passes handed over so far, and the number of the last one whose flush
  // succeeded (which covers every earlier write to its file): a line of a
  // pass up to that one is on stable storage.
  uint64_t PassesHanded() const { return passesHanded_.load(); }
  uint64_t PassesFlushed() const { return passesFlushed_.load(); }
  // Called on this thread after each round of flushes; set before the first
  // Hand.
  void SetFlushObserver(std::function<void()> observe) { flushed_ = std::move(observe); }

  // Flushes `events` soon; it must stay open until a Drain after this call.
  void SyncEvents(platform::File* events);

  // Returns once everything handed over before the call is done.
  void Drain();

 private:
  struct Entry {
    uint64_t ticket = 0;
    bool replaced = false;  // a rename through Enqueue came after the claim
    bool read = false;
    bool removed = false;  // gone from the queue, but perhaps in a listing
    platform::FileInfo identity;
  };
  struct Pass {
    uint64_t number = 0;
    std::shared_ptr<platform::File> log;
    std::vector<Claim> claims;
  };

  std::mutex& lockFor(const std::string& name);
  void startLocked();
  void run();
  void runRemover();
  void remove(const Claim& c);
  // Moves the queue file at `path`, which is `now`, into the spares; false
  // when it is not one to reuse or there are spares enough.
  bool recycle(const std::string& path, const platform::FileInfo& now);
  // Forgets `c`'s entry unless a later claim took the name.
  void forget(const Claim& c);
  // Marks `c`'s entry removed unless a later claim took the name.
  void markRemoved(const Claim& c);

  const platform::View& fs_;
  platform::Env* const env_;

  // Guards entries_ and ticket_; never held across a file operation.
  std::mutex entriesMu_;
  std::unordered_map<std::string, Entry> entries_;
  uint64_t ticket_ = 0;

  // One of these is held across each rename into the queue and each removal.
  std::array<std::mutex, 64> nameLocks_;

  // Enough spares for every answer in flight and the files of a few passes.
  static constexpr size_t kMaxSpares = 1024;
  std::mutex sparesMu_;
  std::vector<std::string> spares_;
  uint64_t sparesMade_ = 0;

  // The thread's work, and how much of what was handed over is done.
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Pass> passes_;
  platform::File* events_ = nullptr;
  uint64_t handed_ = 0, finished_ = 0;
  bool stop_ = false;
  std::atomic<bool> logFailed_{false};
  std::atomic<uint64_t> passesHanded_{0}, passesFlushed_{0};
  std::function<void()> flushed_;
  std::thread thread_;

  // The removals of the flushed passes, shared out to kRemovers threads: a
  // removal waits for the device to discard the file's block, and those
  // waits overlap. The flush thread waits until `removing_` is zero.
  static constexpr size_t kRemovers = 8;
  std::condition_variable removalsCv_, removedCv_;
  std::vector<Claim> removals_;
  size_t removing_ = 0;  // claims handed to the removers and not yet done
  bool stopRemovers_ = false;  // set once the flush thread has ended
  std::vector<std::thread> removers_;
};

}  // namespace veskd
