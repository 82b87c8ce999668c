/*
 * Select registers one Waiter of its own with every case's source, then alternates between trying
 * the cases and sleeping until a source signals. Sources signal while holding their own mutex, so
 * the waiter's mutex nests inside it. A periodic ticker feeds the same path from its own thread.
 */
#include "platform/chan.h"

#include <algorithm>
#include <cassert>
#include <numeric>
#include <random>

namespace platform {

void Waiter::Signal() {
  std::lock_guard<std::mutex> lock(mu_);
  signaled_ = true;
  cv_.notify_one();
}

void Waiter::Reset() {
  std::lock_guard<std::mutex> lock(mu_);
  signaled_ = false;
}

void Waiter::Wait() {
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait(lock, [this] { return signaled_; });
}

void Source::AddWaiter(Waiter* w) {
  std::lock_guard<std::mutex> lock(mu_);
  waiters_.push_back(w);
}

// Takes the mutex that notifiers hold, so once it returns no Signal can reach `w` and its owner
// may destroy it.
void Source::RemoveWaiter(Waiter* w) {
  std::lock_guard<std::mutex> lock(mu_);
  waiters_.erase(std::remove(waiters_.begin(), waiters_.end(), w), waiters_.end());
}

void Source::notifyLocked() {
  for (Waiter* w : waiters_) w->Signal();
}

void Ticker::Tick() {
  std::lock_guard<std::mutex> lock(mu_);
  tickLocked();
}

void Ticker::tickLocked() {
  pending_ = true;
  notifyLocked();
}

bool Ticker::TryTake() {
  std::lock_guard<std::mutex> lock(mu_);
  const bool had = pending_;
  // After Close the tick survives being taken.
  pending_ = closed_;
  return had;
}

void Ticker::Close() {
  std::lock_guard<std::mutex> lock(mu_);
  closed_ = true;
  tickLocked();
}

bool Ticker::Closed() {
  std::lock_guard<std::mutex> lock(mu_);
  return closed_;
}

PeriodicTicker::PeriodicTicker(Duration period) : period_(period) {
  assert(period > Duration::zero());
  thread_ = std::thread([this] { run(); });
}

PeriodicTicker::~PeriodicTicker() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  stopCv_.notify_all();
  // Joined with mu_ released, since run() needs it to see stop_.
  thread_.join();
}

void PeriodicTicker::run() {
  auto next = std::chrono::steady_clock::now() + period_;
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    if (stopCv_.wait_until(lock, next, [this] { return stop_; })) return;
    tickLocked();
    next += period_;
    // After a stall (a suspended machine, say) keep the phase but skip the
    // ticks that were missed.
    const auto now = std::chrono::steady_clock::now();
    // With a 50 ms period and `next` 120 ms behind, the division gives 2, so `next` moves 150 ms,
    // to 30 ms ahead.
    if (next <= now) next += (now - next) / period_ * period_ + period_;
  }
}

size_t Select(std::initializer_list<SelectCase*> cases) {
  thread_local std::minstd_rand rng{std::random_device{}()};
  std::vector<size_t> order(cases.size());
  Waiter waiter;
  for (SelectCase* c : cases) c->source().AddWaiter(&waiter);
  std::optional<size_t> chosen;
  while (!chosen) {
    // Reset precedes the tries so that an item arriving after a failed try leaves the flag set and
    // Wait returns at once.
    waiter.Reset();
    // The first ready case of a uniformly shuffled order is uniform among the
    // ready ones.
    std::iota(order.begin(), order.end(), size_t{0});
    std::shuffle(order.begin(), order.end(), rng);
    for (size_t i : order) {
      if (cases.begin()[i]->tryTake()) {
        chosen = i;
        break;
      }
    }
    if (!chosen) waiter.Wait();
  }
  for (SelectCase* c : cases) c->source().RemoveWaiter(&waiter);
  return *chosen;
}

}  // namespace platform
