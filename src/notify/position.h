// The feed's saved position: the last event it has dealt with (posted, or
// passed over as one it does not announce), the latest time of the events
// dealt with, and where that event's line ends in which events.log. It is a one-line text file the feed replaces
// atomically after each event it posts, so a feed that stops cleanly and
// starts again sends no event twice. Not thread-safe; the feed has one thread.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>

#include "platform/error.h"

namespace notify {

struct Position {
  int64_t seq = 0;     // the last event dealt with; 0 for none
  int64_t time = 0;    // the latest "Time" among the events dealt with
  dev_t device = 0;    // the events.log it was read from,
  ino_t inode = 0;     //   told apart by its device and inode
  int64_t offset = 0;  // the byte after that event's line

  bool operator==(const Position&) const = default;
};

// "SEQ TIME DEVICE INODE OFFSET" and a line feed.
std::string FormatPosition(const Position& p);
platform::Result<Position> ParsePosition(std::string_view text);

// A missing file is the position before the first event.
platform::Result<Position> LoadPosition(const std::string& path);
platform::Status SavePosition(const std::string& path, const Position& p);

}  // namespace notify
