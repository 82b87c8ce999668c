// The schedule file "hours" read into its lines, the outcome it gives at a
// time and the next change it makes, shared by the refresh (which decides
// whether the contest is enabled, enabled.cc) and the contest clock that
// clients show (State::Schedule: enabled or not, when "hours" next changes
// that, and the freeze time from the file "freeze").
//
// Everything here except State::Schedule is a pure function; all are
// thread-safe.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/lines.h"

namespace veskd {

// One line of "hours" that holds a readable time.
struct ScheduleLine {
  size_t number;  // counted from 1, as an editor shows it
  bool enable;
  std::string when;  // the time as written
  platform::UnixTime at;
};

// What one reading of "hours" found. The text read is kept so that the
// operator is told what was read only when the file has changed.
struct HoursReading {
  std::string text;
  std::vector<ScheduleLine> schedule;
  std::vector<std::string> notes;        // lines skipped or read otherwise than written
  std::vector<std::string> logLines;     // the refresh's short log lines, in line order
  std::optional<size_t> unreadableLine;  // the first line whose time cannot be read
};

// Reads "hours": empty lines and "#" comments are skipped, "+" and "-" lines
// enable and disable, any other line is read as an enable line whose time is
// the whole line.
HoursReading ReadHours(platform::LineReader& lines);

// The outcome once every line whose time is strictly before `t` has applied:
// the last such line in file order decides; true when none has.
bool OutcomeBefore(const std::vector<ScheduleLine>& schedule, platform::UnixTime t);

// The first line of the schedule, by time, that will change `outcome` once
// its time has passed; none when the outcome stays as it is.
std::optional<ScheduleLine> NextScheduleChange(const std::vector<ScheduleLine>& schedule,
                                               platform::UnixTime now, bool outcome);

// The time after `now` from which the text of "hours" gives the opposite of
// what it gives at `now`; nothing when no later line changes it, and while a
// line's time cannot be read (that suspends the contest until it is mended).
std::optional<platform::UnixTime> NextHoursChange(std::string_view hours, platform::UnixTime now);

// The contest's name from the text of "title": its first line with the
// white space around it trimmed, cut to at most kMaxTitle bytes without
// splitting a UTF-8 sequence. (The JSON writer shows bytes that are not
// UTF-8 as U+FFFD.)
inline constexpr size_t kMaxTitle = 200;
std::string ReadTitle(std::string_view text);

// The freeze time from the text of "freeze": one RFC 3339 time, white space
// around it allowed; the reader's error for any other text.
platform::Result<platform::UnixTime> ParseFreeze(std::string_view text);

// An RFC 3339 time with white space around it fits in far less; a larger
// "freeze" is not a freeze time and is not read.
inline constexpr int64_t kMaxFreezeFile = 4096;
// The freeze time of a "freeze" of `size` bytes holding `text` (left unread
// past kMaxFreezeFile), or why it freezes nothing: the text the store logs
// after "Ignoring freeze: ".
platform::Result<platform::UnixTime> ReadFreezeFile(int64_t size, std::string_view text);

struct ContestSchedule {
  bool Enabled = true;                           // as of the last refresh
  std::optional<platform::UnixTime> NextChange;  // when "hours" next turns it around
  std::optional<platform::UnixTime> Freeze;      // the freeze time, if any
  platform::UnixTime Now;
  std::optional<std::string> Title;  // the contest's name from "title", if the file exists
  // The next time "release" offers more puzzles (null when none), only while
  // the file exists.
  std::optional<std::optional<platform::UnixTime>> NextRelease;
  // The wrong-answer limit the front end applies, if any: at most Count
  // wrong answers per team within WindowSeconds (whole seconds, rounded up).
  struct WrongAnswerLimit {
    int64_t Count = 0;
    int64_t WindowSeconds = 0;
  };
  std::optional<WrongAnswerLimit> AnswerLimit;

  // {"Enabled":bool,"NextChange":unix|null,"Freeze":unix|null,"Now":unix},
  // times in whole seconds; after them "Title":string only while there is a
  // title, "NextRelease":unix|null only while "release" exists, and
  // "AnswerLimit":{"Count":n,"Window":seconds} only while answers are
  // limited.
  std::string ToJSON() const;
};

}  // namespace veskd
