// The wrong-answer limit: at most N wrong answers per key within a sliding
// window of one duration. A key is a registered team's ID, or the peer's
// address for answers whose team ID is not registered, so every participant
// of a team shares one allowance and one team never uses up another's.
// Failed lookups of team IDs count against the peer's address as well.
//
// An answer takes one place of its key's allowance before it is judged, in
// the same step as the check, so answers judged at once can never take more
// places than there are; a place is given back when the answer turns out not
// to be wrong.
//
// Memory is bounded by the guessing going on now: a key holds at most N
// times, and keys whose window has passed are dropped by a sweep that runs
// whenever the table has doubled since the last one, so a team that stops
// guessing costs nothing once its window is over.
//
// Thread-safe: one mutex guards the table; each call holds it briefly.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/clock.h"
#include "platform/error.h"

namespace veskd {

struct AnswerLimit {
  int64_t Count = 0;
  platform::Duration Window{};
};

// The longest window: a hundred years, so that a time of the steady clock
// plus the window stays far inside the clock's range.
inline constexpr platform::Duration kMaxAnswerWindow = std::chrono::hours(24 * 365 * 100);

// Reads "N/DURATION" ("10/1m", "3/30s"): N a positive whole number, the
// duration positive in the command line's notation and at most
// kMaxAnswerWindow.
platform::Result<AnswerLimit> ParseAnswerLimit(std::string_view text);

// The key an answer counts against.
std::string AnswerLimitKey(bool teamRegistered, std::string_view teamID,
                           std::string_view remoteAddr);

class AnswerLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  // One place of a key's allowance, taken at a time.
  struct Place {
    std::string key;
    Clock::time_point at;
  };

  // `limit.Window` must be positive and at most kMaxAnswerWindow.
  explicit AnswerLimiter(AnswerLimit limit) : limit_(limit) {}

  const AnswerLimit& Limit() const { return limit_; }

  // Takes one place of `key`'s allowance, counted as a wrong answer at `now`
  // until it is released; or, when every place within the window is taken,
  // takes none and gives how long `key` must wait, rounded up to whole
  // seconds (at least 1).
  std::expected<Place, int64_t> Take(const std::string& key, Clock::time_point now);

  // Gives back a place taken for an answer that was not wrong after all.
  void Release(const Place& place);

  // Keys that hold wrong answers within their window at `now`; drops the
  // others.
  size_t Keys(Clock::time_point now);

  // The keys that may not answer now (their window holds N wrong answers).
  std::vector<std::string> Held(Clock::time_point now);

 private:
  void pruneLocked(std::deque<Clock::time_point>& times, Clock::time_point now) const;
  void sweepLocked(Clock::time_point now);

  const AnswerLimit limit_;
  std::mutex mu_;
  std::unordered_map<std::string, std::deque<Clock::time_point>> wrong_;
  size_t sweepAt_ = 64;
};

}  // namespace veskd
