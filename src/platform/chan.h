// Bounded first-in first-out queues between threads, tickers that keep at
// most one tick waiting, and Select, which waits on several of them
// at once and takes from one that is ready, chosen uniformly at random.
//
// Chan and Ticker are safe to use from any number of threads at once. A
// SelectCase belongs to the thread that selects with it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/clock.h"

namespace platform {

// The wake-up of one waiting Select.
class Waiter {
 public:
  void Signal();
  void Reset();
  void Wait();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool signaled_ = false;
};

// Something a Select can wait on. Subclasses guard their own data with mu_
// and call notifyLocked(), with mu_ held, whenever an item becomes ready.
class Source {
 public:
  virtual ~Source() = default;
  void AddWaiter(Waiter* w);
  void RemoveWaiter(Waiter* w);

 protected:
  void notifyLocked();

  std::mutex mu_;

 private:
  std::vector<Waiter*> waiters_;
};

template <class T>
class Chan : public Source {
 public:
  explicit Chan(size_t capacity) : capacity_(capacity) {}

  // Waits while the queue holds `capacity` items.
  void Send(T value) {
    std::unique_lock<std::mutex> lock(mu_);
    if (items_.size() >= capacity_) {
      ++blockedSenders_;
      notFull_.wait(lock, [this] { return items_.size() < capacity_; });
      // A receiver in RecvWhileSendersWait may wait for this one alone.
      if (--blockedSenders_ == 0) notEmpty_.notify_all();
    }
    items_.push_back(std::move(value));
    notEmpty_.notify_one();
    notifyLocked();
  }

  // Sends unless the queue is full; never waits.
  bool TrySend(T value) {
    std::lock_guard<std::mutex> lock(mu_);
    if (items_.size() >= capacity_) return false;
    items_.push_back(std::move(value));
    notEmpty_.notify_one();
    notifyLocked();
    return true;
  }

  // Waits while the queue is empty.
  T Recv() {
    std::unique_lock<std::mutex> lock(mu_);
    notEmpty_.wait(lock, [this] { return !items_.empty(); });
    return popLocked();
  }

  std::optional<T> TryRecv() {
    std::lock_guard<std::mutex> lock(mu_);
    if (items_.empty()) return std::nullopt;
    return popLocked();
  }

  // Takes an item. While the queue is empty it waits for one only as long as
  // a sender waits for room (one woken by an earlier take counts until it has
  // sent), so a receiver can take in one go what a full queue held back.
  std::optional<T> RecvWhileSendersWait() {
    std::unique_lock<std::mutex> lock(mu_);
    notEmpty_.wait(lock, [this] { return !items_.empty() || blockedSenders_ == 0; });
    if (items_.empty()) return std::nullopt;
    return popLocked();
  }

  size_t Len() {
    std::lock_guard<std::mutex> lock(mu_);
    return items_.size();
  }
  size_t Cap() const { return capacity_; }

 private:
  T popLocked() {
    T value = std::move(items_.front());
    items_.pop_front();
    notFull_.notify_one();
    return value;
  }

  const size_t capacity_;
  size_t blockedSenders_ = 0;  // senders in Send waiting for room
  std::deque<T> items_;
  std::condition_variable notFull_;
  std::condition_variable notEmpty_;
};

// Ticks that a Select can wait on, at most one of them waiting: a tick that
// comes while the previous one has not been taken is dropped, so a slow
// consumer is never followed by a burst of catch-up ticks. Whatever drives
// the ticks calls Tick: the thread of a PeriodicTicker, or a test.
class Ticker : public Source {
 public:
  Ticker() = default;
  Ticker(const Ticker&) = delete;
  Ticker& operator=(const Ticker&) = delete;

  // Makes a tick wait, unless one is waiting already.
  void Tick();
  // Takes the waiting tick, if there is one.
  bool TryTake();
  // Ends the ticks for good: from now on a tick is always waiting, so a
  // loop that selects on the ticker wakes and, seeing it Closed, ends.
  void Close();
  bool Closed();

 protected:
  // Tick with mu_ held.
  void tickLocked();

 private:
  bool pending_ = false;
  bool closed_ = false;
};

// Ticks once per period from construction on, driven by a thread of its own.
class PeriodicTicker final : public Ticker {
 public:
  // `period` must be positive: the interval is checked where it enters the
  // program, on the command line.
  explicit PeriodicTicker(Duration period);
  ~PeriodicTicker() override;

 private:
  void run();

  const Duration period_;
  bool stop_ = false;
  std::condition_variable stopCv_;
  std::thread thread_;
};

// One alternative of a Select.
class SelectCase {
 public:
  virtual ~SelectCase() = default;
  virtual Source& source() = 0;
  // Takes one item if one is ready; false otherwise.
  virtual bool tryTake() = 0;
};

template <class T>
class RecvCase : public SelectCase {
 public:
  explicit RecvCase(Chan<T>& ch) : ch_(ch) {}
  Source& source() override { return ch_; }
  bool tryTake() override {
    value = ch_.TryRecv();
    return value.has_value();
  }
  std::optional<T> value;  // the item taken by the last Select that chose this case

 private:
  Chan<T>& ch_;
};

class TickCase : public SelectCase {
 public:
  explicit TickCase(Ticker& t) : ticker_(t) {}
  Source& source() override { return ticker_; }
  bool tryTake() override { return ticker_.TryTake(); }

 private:
  Ticker& ticker_;
};

// Waits until at least one case is ready, takes from one of the ready cases,
// each with the same chance, and returns its position in `cases`.
size_t Select(std::initializer_list<SelectCase*> cases);

}  // namespace platform
