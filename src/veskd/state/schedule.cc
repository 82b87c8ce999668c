/*
 * Turns the text of "hours" into timed enable and disable lines, works out which outcome holds at
 * a moment and when it next flips, and gathers that with the freeze time and title into the JSON a
 * client gets. ReadHours feeds OutcomeBefore and NextScheduleChange, and NextHoursChange chains
 * the three for ScheduleFiles::Schedule. The parsing functions keep no state; Schedule reads the
 * enabled flag and the files afresh at each call.
 */
#include "veskd/state/schedule.h"

#include <fmt/format.h>

#include <algorithm>

#include "platform/json.h"
#include "platform/strings.h"
#include "veskd/state/schedule_files.h"

namespace veskd {
namespace {

void appendTime(std::string& out, const std::optional<platform::UnixTime>& t) {
  if (t) {
    fmt::format_to(std::back_inserter(out), "{}", t->sec);
  } else {
    out += "null";
  }
}

}  // namespace

HoursReading ReadHours(platform::LineReader& lines) {
  HoursReading r;
  for (size_t number = 1; auto line = lines.Next(); ++number) {
    // Appended before the skips below, so an edit to a comment or an empty line also changes the
    // text.
    r.text.append(*line).push_back('\n');
    if (line->empty()) continue;
    bool value = true;
    std::string_view when;
    switch ((*line)[0]) {
      case '#':
        // Continues the for loop, not just the switch, so the line number still advances.
        continue;
      case '+':
        when = line->substr(1);
        break;
      case '-':
        value = false;
        when = line->substr(1);
        break;
      default:
        r.logLines.emplace_back("Misformatted line in hours file");
        r.notes.push_back(fmt::format(
            "hours line {}: {:?} starts with neither \"+\" nor \"-\"; read as an enable line",
            number, *line));
        when = *line;
    }
    when = platform::TrimSpace(when);
    auto t = platform::ParseRFC3339(when);
    if (!t) {
      r.logLines.push_back(fmt::format("Suspended: Unparseable until date: {}", when));
      r.notes.push_back(fmt::format(
          "hours line {}: {:?}: {:?} is no RFC 3339 time; the contest is suspended until it is "
          "mended",
          number, *line, when));
      // Only the first bad line is kept, but reading goes on so that later ones get their notes
      // too.
      if (!r.unreadableLine) r.unreadableLine = number;
      continue;
    }
    r.schedule.push_back(ScheduleLine{number, value, std::string(when), *t});
  }
  return r;
}

bool OutcomeBefore(const std::vector<ScheduleLine>& schedule, platform::UnixTime t) {
  bool outcome = true;
  for (const auto& line : schedule) {
    // No early exit: file order outranks time. With "+10:00" above "-09:00", the outcome at 11:00
    // is disabled, as the "-" line stands last.
    if (line.at < t) outcome = line.enable;
  }
  return outcome;
}

std::optional<ScheduleLine> NextScheduleChange(const std::vector<ScheduleLine>& schedule,
                                               platform::UnixTime now, bool outcome) {
  std::vector<ScheduleLine> ahead;
  for (const auto& line : schedule) {
    // A line exactly at `now` still counts as ahead, since OutcomeBefore applies only strictly
    // earlier times.
    if (!(line.at < now)) ahead.push_back(line);
  }
  std::stable_sort(ahead.begin(), ahead.end(),
                   [](const ScheduleLine& a, const ScheduleLine& b) { return a.at < b.at; });
  for (const auto& line : ahead) {
    // One nanosecond past the line's time, so that the strict comparison in OutcomeBefore includes
    // it. The whole schedule is evaluated again because a line may change nothing: with "+10:00"
    // above "-09:00" and `now` at 09:30, the "+" line passes but the "-" line still decides, so
    // there is no change.
    platform::UnixTime justAfter = line.at;
    if (++justAfter.nsec == 1'000'000'000) {
      justAfter.nsec = 0;
      ++justAfter.sec;
    }
    if (OutcomeBefore(schedule, justAfter) != outcome) return line;
  }
  return std::nullopt;
}

std::optional<platform::UnixTime> NextHoursChange(std::string_view hours, platform::UnixTime now) {
  platform::LineReader lines(hours);
  const HoursReading r = ReadHours(lines);
  if (r.unreadableLine) return std::nullopt;
  auto change = NextScheduleChange(r.schedule, now, OutcomeBefore(r.schedule, now));
  if (!change) return std::nullopt;
  return change->at;
}

platform::Result<platform::UnixTime> ParseFreeze(std::string_view text) {
  return platform::ParseRFC3339(platform::TrimSpace(text));
}

std::string ReadTitle(std::string_view text) {
  platform::LineReader lines(text);
  std::string_view first;
  if (auto line = lines.Next()) first = *line;
  first = platform::TrimSpace(first);
  if (first.size() > kMaxTitle) {
    // Steps back while the first byte to be dropped is a UTF-8 continuation byte. A three-byte
    // character at bytes 199 to 201 moves the cut from 200 to 199 and is left out whole.
    size_t end = kMaxTitle;
    while (end > 0 && (static_cast<unsigned char>(first[end]) & 0xC0) == 0x80) --end;
    first = first.substr(0, end);
  }
  return std::string(first);
}

platform::Result<platform::UnixTime> ReadFreezeFile(int64_t size, std::string_view text) {
  // Tested before the text, which the caller may have left unread at this size.
  if (size > kMaxFreezeFile) return platform::Fail(fmt::format("{} bytes is too long for a time", size));
  return ParseFreeze(text);
}

std::string ContestSchedule::ToJSON() const {
  std::string out = fmt::format(R"({{"Enabled":{},"NextChange":)", Enabled);
  appendTime(out, NextChange);
  out += R"(,"Freeze":)";
  appendTime(out, Freeze);
  fmt::format_to(std::back_inserter(out), R"(,"Now":{})", Now.sec);
  if (Title) {
    out += R"(,"Title":)";
    platform::AppendJsonString(out, *Title);
  }
  // The outer optional decides whether the key appears, the inner one whether its value is a time
  // or null.
  if (NextRelease) {
    out += R"(,"NextRelease":)";
    appendTime(out, *NextRelease);
  }
  if (AnswerLimit) {
    fmt::format_to(std::back_inserter(out), R"(,"AnswerLimit":{{"Count":{},"Window":{}}})",
                   AnswerLimit->Count, AnswerLimit->WindowSeconds);
  }
  out += '}';
  return out;
}

ContestSchedule ScheduleFiles::Schedule(platform::Time now) {
  ContestSchedule s;
  s.Enabled = enabled_.load();
  s.Now = platform::ToUnixTime(now);
  // Without "enabled" the schedule cannot open the contest.
  if (fs_.Stat("enabled")) {
    // Judged from "hours" at `now`, not from the flag above, which can lag until the next refresh.
    if (auto hours = platform::ReadFile(fs_, "hours")) s.NextChange = NextHoursChange(*hours, s.Now);
  }
  s.Freeze = Freeze();
  if (auto f = fs_.Open("title")) {
    // The first line is all that is shown, and it is cut short anyway: read
    // no more of a large file than a title can take.
    std::string head(kMaxTitle * 4, '\0');
    auto n = platform::ReadFull(**f, head.data(), head.size());
    (*f)->Close();
    if (n) {
      // Drops the zero fill beyond the bytes read, which could otherwise end up in the title.
      head.resize(*n);
      s.Title = ReadTitle(head);
    }
  }
  return s;
}

}  // namespace veskd
