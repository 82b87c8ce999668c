// The contest clock that clients show: whether the contest is enabled, when
// "hours" next changes that, and the scoreboard's freeze time from the file
// "freeze". NextHoursChange is a pure function over the text of "hours" and
// reads it exactly as the refresh does (the last line whose time has passed
// decides); State::Schedule gathers the rest. Thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace veskd {

struct ContestSchedule {
  bool Enabled = true;                         // as of the last refresh
  std::optional<platform::UnixTime> NextChange;  // when "hours" next flips it
  std::optional<platform::UnixTime> Freeze;      // the freeze time, if any
  platform::UnixTime Now;

  // {"Enabled":bool,"NextChange":unix|null,"Freeze":unix|null,"Now":unix},
  // times in whole seconds.
  std::string ToJSON() const;
};

// The earliest time after `now` from which "hours" gives the opposite of what
// it gives at `now`, or nothing when no line written for a later time changes
// the outcome. A line applies once its time is strictly in the past, so the
// change is seen from the first moment after the line's time.
std::optional<platform::UnixTime> NextHoursChange(std::string_view hours, platform::UnixTime now);

// The freeze time from the text of "freeze": one RFC 3339 time, white space
// around it allowed; nothing for any other text.
std::optional<platform::UnixTime> ParseFreeze(std::string_view text);

}  // namespace veskd
