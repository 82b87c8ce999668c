// The environment the state store, the providers and the compiler run in:
// the operating system's files, the wall and monotonic clocks, tickers,
// threads, running executables and a strong random source. Everything they need of the system beyond their
// views comes through an Env, so that a test can hand them another one.
//
// Env::Default() is the real system. EnvWrapper forwards every operation to
// another Env; a test overrides the one piece it wants to control (a clock
// it sets, a random source that fails) and leaves the rest real.
//
// Every operation of an Env may be called from any number of threads at once;
// an Env outlives everything that was handed it. The default one is never
// destroyed.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/chan.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "platform/fs.h"
#include "platform/subprocess.h"

namespace platform {

class Env {
 public:
  Env() = default;
  Env(const Env&) = delete;
  Env& operator=(const Env&) = delete;
  virtual ~Env() = default;

  // The real system.
  static Env* Default();

  // The operating system's file system, over which start-up makes the
  // base-path view of each directory.
  virtual ViewPtr FileSystem() = 0;
  // The wall clock.
  virtual Time Now() = 0;
  // The monotonic clock, for how long something takes.
  virtual MonoTime NowMonotonic() = 0;
  // A ticker that ticks once per `period` from now on; `period` must be
  // positive.
  virtual std::unique_ptr<Ticker> NewTicker(Duration period) = 0;
  // Runs an executable as platform::Run does (subprocess.h).
  virtual Partial<std::string> Run(const std::vector<std::string>& argv,
                                   const RunOptions& options) = 0;
  // Fills buf[0..n) from a cryptographically strong source; fails, saying
  // why, when the source cannot deliver.
  virtual Status RandomBytes(unsigned char* buf, size_t n) = 0;
  // Runs `fn` on a new thread, which the caller joins or detaches.
  virtual std::thread StartThread(std::function<void()> fn) = 0;
};

// Forwards every operation to `target`, which must outlive the wrapper.
class EnvWrapper : public Env {
 public:
  explicit EnvWrapper(Env* target) : target_(target) {}

  ViewPtr FileSystem() override { return target_->FileSystem(); }
  Time Now() override { return target_->Now(); }
  MonoTime NowMonotonic() override { return target_->NowMonotonic(); }
  std::unique_ptr<Ticker> NewTicker(Duration period) override {
    return target_->NewTicker(period);
  }
  Partial<std::string> Run(const std::vector<std::string>& argv,
                           const RunOptions& options) override {
    return target_->Run(argv, options);
  }
  Status RandomBytes(unsigned char* buf, size_t n) override {
    return target_->RandomBytes(buf, n);
  }
  std::thread StartThread(std::function<void()> fn) override {
    return target_->StartThread(std::move(fn));
  }

  Env* target() const { return target_; }

 private:
  Env* const target_;
};

}  // namespace platform
