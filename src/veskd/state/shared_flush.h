// One flush to stable storage shared by the callers that need it at the same
// time: a caller returns once a flush that began after it called has ended,
// so answers that arrive together share the flush of the queue directory
// instead of queueing one flush each. Thread-safe.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "platform/error.h"

namespace veskd {

class SharedFlush {
 public:
  // Runs `flush`, or waits for a run of it that began after this call.
  platform::Status Run(const std::function<platform::Status()>& flush) {
    std::unique_lock lock(mu_);
    const uint64_t mine = ++asked_;
    while (finished_ < mine) {
      if (running_) {
        cv_.wait(lock);
        continue;
      }
      running_ = true;
      const uint64_t covers = asked_;
      lock.unlock();
      platform::Status st = flush();
      lock.lock();
      running_ = false;
      finished_ = covers;
      failed_ = !st;
      cv_.notify_all();
      return st;
    }
    // The run that covered this call failed: flush again, alone, for the error.
    if (failed_) {
      lock.unlock();
      return flush();
    }
    return {};
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  uint64_t asked_ = 0;
  uint64_t finished_ = 0;
  bool running_ = false;
  bool failed_ = false;
};

}  // namespace veskd
