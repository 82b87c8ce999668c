/*
 * Reads the limit from its flag text, derives the key an answer counts against, and keeps a deque
 * of times per key, one for each place taken. Take prunes, checks and inserts under one lock, then
 * hands back the key and time by which Release finds that entry again. Take, Held and the sweep
 * share one expiry rule. Keys leave the table when Release or a sweep finds their deque empty.
 */
#include "veskd/front/answer_limit.h"

#include <algorithm>

#include <fmt/format.h>

#include <algorithm>

#include "platform/flags.h"
#include "platform/strings.h"

namespace veskd {

platform::Result<AnswerLimit> ParseAnswerLimit(std::string_view text) {
  const size_t slash = text.find('/');
  if (slash == std::string_view::npos) {
    return platform::Fail(fmt::format("answer limit {:?} is not COUNT/DURATION", text));
  }
  const std::string_view count = text.substr(0, slash);
  auto n = platform::ParseInt64(count);
  // The first character must be a digit, so "+3/1m" is refused whatever ParseInt64 makes of the
  // sign.
  if (!n || *n <= 0 || count.empty() || count[0] < '0' || count[0] > '9') {
    return platform::Fail(
        fmt::format("answer limit {:?}: the count must be a positive whole number", text));
  }
  // Everything after the first slash counts as the duration, so "10/1m/2" fails here on "1m/2".
  auto window = platform::ParseDuration(text.substr(slash + 1));
  if (!window || window->count() <= 0) {
    return platform::Fail(fmt::format("answer limit {:?}: the duration must be positive", text));
  }
  if (*window > kMaxAnswerWindow) {
    return platform::Fail(fmt::format("answer limit {:?}: the duration must be at most {}h",
                                      text, kMaxAnswerWindow / std::chrono::hours(1)));
  }
  return AnswerLimit{*n, *window};
}

std::string AnswerLimitKey(bool teamRegistered, std::string_view teamID,
                           std::string_view remoteAddr) {
  if (teamRegistered) return fmt::format("team {}", teamID);
  // The port changes with every connection; the host is the guesser.
  std::string_view host = remoteAddr;
  // The last colon is the port's: "[::1]:5000" gives "[::1]".
  if (size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    host = host.substr(0, colon);
  }
  return fmt::format("peer {}", host);
}

// The caller holds mu_. Stopping at the first time still inside the window is enough only because
// the deque is in time order. With a 60 s window, a place taken at t0 expires at exactly t0 + 60
// s.
void AnswerLimiter::pruneLocked(std::deque<Clock::time_point>& times,
                                Clock::time_point now) const {
  while (!times.empty() && now - times.front() >= limit_.Window) times.pop_front();
}

void AnswerLimiter::sweepLocked(Clock::time_point now) {
  for (auto it = wrong_.begin(); it != wrong_.end();) {
    pruneLocked(it->second, now);
    it = it->second.empty() ? wrong_.erase(it) : std::next(it);
  }
  // The floor of 64 spares small tables frequent sweeps: 10 keys left set the next sweep at 64,
  // 1000 keys at 2000.
  sweepAt_ = std::max<size_t>(64, wrong_.size() * 2);
}

std::expected<AnswerLimiter::Place, int64_t> AnswerLimiter::Take(const std::string& key,
                                                                 Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mu_);
  auto& times = wrong_[key];
  pruneLocked(times, now);
  if (static_cast<int64_t>(times.size()) >= limit_.Count) {
    // The oldest place comes free once the window has passed it; now lies
    // within the window of every place left, so this never overflows.
    const auto wait = limit_.Window - (now - times.front());
    // With a 60 s window and the oldest place at t0, a call at t0 + 20 s waits 40; at t0 + 59.001
    // s the remaining 0.999 s becomes 1.
    const int64_t seconds = std::chrono::ceil<std::chrono::seconds>(wait).count();
    return std::unexpected(std::max<int64_t>(1, seconds));
  }
  // Kept in time order, though callers read the clock before they lock.
  times.insert(std::upper_bound(times.begin(), times.end(), now), now);
  // Sweeping must follow the insert: before it, a new key's deque is empty, so the sweep would
  // erase it and leave `times` dangling.
  if (wrong_.size() >= sweepAt_) sweepLocked(now);
  return Place{key, now};
}

void AnswerLimiter::Release(const Place& place) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = wrong_.find(place.key);
  if (it == wrong_.end()) return;
  auto& times = it->second;
  // Equal times are interchangeable, so removing the first match is enough. A place already pruned
  // is simply not found.
  if (auto at = std::find(times.begin(), times.end(), place.at); at != times.end()) {
    times.erase(at);
  }
  if (times.empty()) wrong_.erase(it);
}

size_t AnswerLimiter::Keys(Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mu_);
  sweepLocked(now);
  return wrong_.size();
}

std::vector<std::string> AnswerLimiter::Held(Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<std::string> held;
  for (auto& [key, times] : wrong_) {
    pruneLocked(times, now);
    if (static_cast<int64_t>(times.size()) >= limit_.Count) held.push_back(key);
  }
  std::sort(held.begin(), held.end());
  return held;
}

}  // namespace veskd
