/*
 * Turns one line into an Event in stages: the raw text is checked for depth, then parsed, then
 * tested for its required members. The fields are filled only after every test has passed. The
 * parsed object stays in the Event, and the lookups search it on each call, so they also reach
 * members ParseEvent never checked.
 */
#include "notify/event.h"

#include "platform/json.h"

namespace notify {

// Deeper than any record veskd writes; a deeper line is refused before it is
// built in memory.
constexpr size_t kMaxDepth = 16;

std::string Event::Text(const char* member) const {
  auto it = record.find(member);
  if (it == record.end() || !it->is_string()) return "";
  return it->get<std::string>();
}

int64_t Event::Int(const char* member) const {
  auto it = record.find(member);
  // A number written with a fraction, such as 3.0, is parsed as floating point and so gives 0
  // here.
  if (it == record.end() || !it->is_number_integer()) return 0;
  return it->get<int64_t>();
}

platform::Result<Event> ParseEvent(std::string_view line) {
  if (platform::JsonDeeperThan(line, kMaxDepth)) return platform::Fail("nested too deep");
  Event e;
  e.record = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (e.record.is_discarded()) return platform::Fail("not JSON");
  if (!e.record.is_object()) return platform::Fail("not a JSON object");
  auto seq = e.record.find("Seq");
  auto time = e.record.find("Time");
  auto kind = e.record.find("Kind");
  // 0 is refused because a Position uses it for "no event yet".
  if (seq == e.record.end() || !seq->is_number_integer() || seq->get<int64_t>() < 1) {
    return platform::Fail("no sequence number");
  }
  if (time == e.record.end() || !time->is_number_integer()) return platform::Fail("no time");
  if (kind == e.record.end() || !kind->is_string()) return platform::Fail("no kind");
  e.seq = seq->get<int64_t>();
  e.time = time->get<int64_t>();
  e.kind = kind->get<std::string>();
  return e;
}

}  // namespace notify
