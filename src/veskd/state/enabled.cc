#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "platform/lines.h"
#include "platform/log.h"
#include "platform/strings.h"
#include "veskd/state/state.h"

namespace veskd {
namespace {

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
  std::vector<std::string> notes;       // lines skipped or read otherwise than written
  std::optional<size_t> unreadableLine;  // the first line whose time cannot be read
};

// The outcome once every line whose time is strictly before `t` has applied.
bool outcomeBefore(const std::vector<ScheduleLine>& schedule, platform::UnixTime t) {
  bool outcome = true;
  for (const auto& line : schedule) {
    if (line.at < t) outcome = line.enable;
  }
  return outcome;
}

// The first line of the schedule, by time, that will change `outcome` once
// its time has passed; none when the outcome stays as it is.
std::optional<ScheduleLine> nextChange(const std::vector<ScheduleLine>& schedule,
                                       platform::UnixTime now, bool outcome) {
  std::vector<ScheduleLine> ahead;
  for (const auto& line : schedule) {
    if (!(line.at < now)) ahead.push_back(line);
  }
  std::stable_sort(ahead.begin(), ahead.end(),
                   [](const ScheduleLine& a, const ScheduleLine& b) { return a.at < b.at; });
  for (const auto& line : ahead) {
    platform::UnixTime justAfter = line.at;
    if (++justAfter.nsec == 1'000'000'000) {
      justAfter.nsec = 0;
      ++justAfter.sec;
    }
    if (outcomeBefore(schedule, justAfter) != outcome) return line;
  }
  return std::nullopt;
}

std::string describeLine(const ScheduleLine& line) {
  return fmt::format("line {} ({} {})", line.number, line.enable ? "+" : "-", line.when);
}

// The lines that tell the operator what was read from "hours" and what it
// means now. `markerMissing`: "enabled" is absent, which overrides the schedule.
void logReading(const HoursReading& r, platform::UnixTime now, bool markerMissing,
                platform::LogBatch& log) {
  for (const auto& note : r.notes) log.Add(note);
  if (r.schedule.empty()) {
    log.Add("hours: no line with a readable time");
  } else {
    std::string text = "hours: schedule read:";
    for (size_t i = 0; i < r.schedule.size(); ++i) {
      const auto& line = r.schedule[i];
      text += fmt::format("{} line {} {} from {}", i == 0 ? "" : ";", line.number,
                          line.enable ? "enable" : "disable", line.when);
    }
    log.Add(text);
  }

  std::string status;
  if (r.unreadableLine) {
    status = fmt::format(
        "hours: suspended now, until the time on line {} is mended (write it like "
        "2026-12-20T09:00:00Z)",
        *r.unreadableLine);
  } else {
    const bool outcome = outcomeBefore(r.schedule, now);
    const bool noneApplies = std::none_of(r.schedule.begin(), r.schedule.end(),
                                          [&](const ScheduleLine& l) { return l.at < now; });
    const auto change = nextChange(r.schedule, now, outcome);
    if (noneApplies && !r.schedule.empty()) {
      const auto first = std::min_element(
          r.schedule.begin(), r.schedule.end(),
          [](const ScheduleLine& a, const ScheduleLine& b) { return a.at < b.at; });
      status = fmt::format("hours: every time lies in the future, so the contest is open until {} "
                           "applies at {}",
                           describeLine(*first), first->when);
      if (change && change->number != first->number) {
        status += fmt::format("; it stays open until {} at {}", describeLine(*change), change->when);
      } else if (!change) {
        status += ", and stays open after it";
      }
    } else if (change) {
      status = fmt::format("hours: {} now, until {} applies at {}",
                           outcome ? "enabled" : "suspended", describeLine(*change), change->when);
    } else {
      status = fmt::format("hours: {} now, with no change ahead", outcome ? "enabled" : "suspended");
    }
  }
  if (markerMissing) status += "; but `state/enabled` is missing, which suspends the contest";
  log.Add(status);
}

}  // namespace

void State::updateEnabled() {
  bool outcome = true;
  std::string_view reason = "`state/enabled` present, `state/hours` missing";
  const platform::UnixTime now = platform::ToUnixTime(now_());

  std::optional<HoursReading> reading;
  if (auto hours = fs_->Open("hours")) {
    reading.emplace();
    HoursReading& r = *reading;
    platform::LineReader lines(**hours);
    for (size_t number = 1; auto line = lines.Next(); ++number) {
      r.text.append(*line).push_back('\n');
      if (line->empty()) continue;
      bool value = true;
      std::string_view when;
      switch ((*line)[0]) {
        case '#':
          continue;
        case '+':
          when = line->substr(1);
          break;
        case '-':
          value = false;
          when = line->substr(1);
          break;
        default:
          platform::Log("Misformatted line in hours file");
          r.notes.push_back(fmt::format(
              "hours line {}: {:?} starts with neither \"+\" nor \"-\"; read as an enable line",
              number, *line));
          when = *line;
      }
      when = platform::TrimSpace(when);
      auto t = platform::ParseRFC3339(when);
      if (!t) {
        platform::Logf("Suspended: Unparseable until date: {}", when);
        r.notes.push_back(fmt::format(
            "hours line {}: {:?}: {:?} is no RFC 3339 time; the contest is suspended until it is "
            "mended",
            number, *line, when));
        if (!r.unreadableLine) r.unreadableLine = number;
        continue;
      }
      r.schedule.push_back(ScheduleLine{number, value, std::string(when), *t});
    }
    (void)(*hours)->Close();
    // A time that cannot be read may be the operator's closing time: rather
    // than guess, the contest stays suspended until the line is mended.
    outcome = !r.unreadableLine && outcomeBefore(r.schedule, now);
    reason = "`state/hours` present";
  }

  bool markerMissing = false;
  if (auto marker = fs_->Stat("enabled"); !marker && marker.error().IsNotExist()) {
    markerMissing = true;
    platform::LogBatch batch;
    if (auto entries = platform::ReadDir(*fs_, ".")) {
      for (const auto& e : *entries) batch.Add(e.name);
    }
    batch.Add(fmt::format(
        "State{{fs: {}, Enabled: {}, refreshNow: {}/{}, eventStream: {}/{}, eventWriter: {}}} {}",
        fs_->Name(), enabled_.load(), refreshNow_.Len(), refreshNow_.Cap(), eventStream_.Len(),
        eventStream_.Cap(), eventWriter_ ? eventWriter_->Name() : "none",
        marker.error().Text()));
    batch.Flush();
    outcome = false;
    reason = "`state/enabled` missing";
  }

  const std::optional<std::string> hoursText =
      reading ? std::optional<std::string>(reading->text) : std::nullopt;
  if (!hoursRead_ || *hoursRead_ != hoursText) {
    hoursRead_ = hoursText;
    platform::LogBatch batch;
    if (reading) {
      logReading(*reading, now, markerMissing, batch);
    } else {
      batch.Add("hours: no schedule (`state/hours` is missing or unreadable); `state/enabled` "
                "alone decides");
    }
  }

  if (outcome != enabled_.load()) {
    enabled_.store(outcome);
    platform::Logf("Setting enabled={}: {}", outcome, reason);
  }
}

}  // namespace veskd
