// One line of events.log read back: the record the maintenance thread of
// veskd appended, as a JSON object with at least "Seq", "Time" and "Kind".
// Plain values and pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/error.h"

namespace notify {

struct Event {
  int64_t seq = 0;
  int64_t time = 0;  // Unix seconds
  std::string kind;
  // The whole record, members the feed does not know included.
  nlohmann::json record;

  // A member's text, or "" when it is absent or not a string.
  std::string Text(const char* member) const;
  // A member's integer, or 0 when it is absent or not an integer.
  int64_t Int(const char* member) const;
};

// Reads one line (without its line feed). A line that is not a JSON object
// with an integer "Seq" above 0, an integer "Time" and a string "Kind" is
// refused with the reason; nothing of the line's text is in the reason.
platform::Result<Event> ParseEvent(std::string_view line);

}  // namespace notify
