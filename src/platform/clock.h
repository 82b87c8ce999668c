// Points in time and durations as the rest of veskd sees them, plus Unix time
// and RFC 3339 text forms. All functions are thread-safe.
#pragma once

#include <chrono>
#include <cstdint>

namespace platform {

using Time = std::chrono::system_clock::time_point;
using Duration = std::chrono::nanoseconds;

// The zero time stands for "no time given" (for example no Last-Modified).
inline constexpr Time kZeroTime{};
inline bool IsZero(Time t) { return t == kZeroTime; }

inline Time Now() { return std::chrono::system_clock::now(); }
inline int64_t UnixSeconds(Time t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}
inline Time FromUnix(int64_t sec, int64_t nsec = 0) {
  return Time(std::chrono::duration_cast<Time::duration>(std::chrono::seconds(sec) +
                                                         std::chrono::nanoseconds(nsec)));
}

}  // namespace platform
