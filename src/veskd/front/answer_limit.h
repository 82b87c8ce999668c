// The wrong-answer limit: at most N wrong answers per key within a sliding
// window of one duration. A key is a registered team's ID, or the peer's
// address for answers whose team ID is not registered, so every participant
// of a team shares one allowance and one team never uses up another's.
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

// Reads "N/DURATION" ("10/1m", "3/30s"): N a positive whole number, the
// duration positive in the command line's notation.
platform::Result<AnswerLimit> ParseAnswerLimit(std::string_view text);

// The key an answer counts against.
std::string AnswerLimitKey(bool teamRegistered, std::string_view teamID,
                           std::string_view remoteAddr);

class AnswerLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  explicit AnswerLimiter(AnswerLimit limit) : limit_(limit) {}

  const AnswerLimit& Limit() const { return limit_; }

  // How long `key` must wait before its next answer is judged, rounded up to
  // whole seconds (at least 1); nothing when it may answer now.
  std::optional<int64_t> RetryAfter(const std::string& key, Clock::time_point now);

  // Counts one wrong answer against `key`.
  void RecordWrong(const std::string& key, Clock::time_point now);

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
