// Points in time and durations as the rest of veskd sees them, plus Unix time
// and RFC 3339 text forms. All functions are thread-safe.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace platform {

using Time = std::chrono::system_clock::time_point;
using Duration = std::chrono::nanoseconds;
// A reading of the monotonic clock, which measures how long something took
// and never goes back when the wall clock is set.
using MonoTime = std::chrono::steady_clock::time_point;

// The zero time stands for "no time given" (for example no Last-Modified).
inline constexpr Time kZeroTime{};
inline bool IsZero(Time t) { return t == kZeroTime; }

inline Time Now() { return std::chrono::system_clock::now(); }
inline int64_t UnixSeconds(Time t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}
// Times past what a Time holds (before 1678, after 2262: a file dated so by
// touch(1), say) saturate at its limits instead of overflowing.
inline Time FromUnix(int64_t sec, int64_t nsec = 0) {
  constexpr int64_t kMaxSec = INT64_MAX / 1000000000 - 1;
  if (sec > kMaxSec) return Time::max();
  if (sec < -kMaxSec) return Time::min();
  return Time(std::chrono::duration_cast<Time::duration>(std::chrono::seconds(sec) +
                                                         std::chrono::nanoseconds(nsec)));
}

// A point in time with the range of any RFC 3339 date (years 0000 to 9999),
// which Time, counting nanoseconds in 64 bits, cannot hold: operators write
// times such as 3019-10-31T00:00:00Z into schedules.
struct UnixTime {
  int64_t sec = 0;   // seconds since 1970-01-01T00:00:00Z
  int32_t nsec = 0;  // 0 to 999,999,999
  auto operator<=>(const UnixTime&) const = default;
};

UnixTime ToUnixTime(Time t);

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar. A day
// past the end of its month counts on into the next (day 32 of January is
// February 1st); the year must lie within +/-32767.
int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day);

// "2020-01-31T14:05:09Z": UTC, whole seconds (the fraction is dropped).
std::string FormatRFC3339(Time t);

// Reads date "T" time-of-day with seconds, an optional fraction of a second of
// any length (digits past nanoseconds are dropped), and the zone as "Z" or a
// numeric offset "+hh:mm" / "-hh:mm". Nothing may stand around it.
Result<UnixTime> ParseRFC3339(std::string_view text);

}  // namespace platform
