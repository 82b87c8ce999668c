/*
 * Decides from `hours` and `enabled` in the state directory whether the contest is open, and tells
 * the operator through the log how they were read. Update starts from open, lets a readable
 * schedule decide, and then lets a missing marker override both. The schedule is explained again
 * only when the text of `hours` differs from the last one explained, and enabled_ is stored and
 * logged only when the outcome changes.
 */
#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "platform/lines.h"
#include "platform/log.h"
#include "veskd/state/schedule.h"
#include "veskd/state/schedule_files.h"

namespace veskd {
namespace {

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
    const bool outcome = OutcomeBefore(r.schedule, now);
    // The comparison is strict, so a line whose time is exactly now still counts as lying ahead.
    const bool noneApplies = std::none_of(r.schedule.begin(), r.schedule.end(),
                                          [&](const ScheduleLine& l) { return l.at < now; });
    const auto change = NextScheduleChange(r.schedule, now, outcome);
    // none_of is also true for an empty schedule. Testing for that as well keeps min_element from
    // returning end(), which is dereferenced below.
    if (noneApplies && !r.schedule.empty()) {
      const auto first = std::min_element(
          r.schedule.begin(), r.schedule.end(),
          [](const ScheduleLine& a, const ScheduleLine& b) { return a.at < b.at; });
      status = fmt::format("hours: every time lies in the future, so the contest is open until {} "
                           "applies at {}",
                           describeLine(*first), first->when);
      // The earliest line need not change anything, since the contest is open before it. With "+"
      // at 09:00 and "-" at 17:00 the status names the 09:00 line first and then the 17:00 one as
      // the end of the open time.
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

void ScheduleFiles::Update(platform::Time at,
                           const std::function<std::string()>& describeStore) {
  bool outcome = true;
  std::string_view reason = "`state/enabled` present, `state/hours` missing";
  const platform::UnixTime now = platform::ToUnixTime(at);

  std::optional<HoursReading> reading;
  // When `hours` cannot be opened, for whatever reason, outcome stays true and reading stays
  // empty, which leaves the decision to the marker.
  if (auto hours = fs_.Open("hours")) {
    platform::LineReader lines(**hours);
    reading = ReadHours(lines);
    const HoursReading& r = *reading;
    for (const auto& line : r.logLines) platform::Log(line);
    (void)(*hours)->Close();
    // A time that cannot be read may be the operator's closing time: rather
    // than guess, the contest stays suspended until the line is mended.
    outcome = !r.unreadableLine && OutcomeBefore(r.schedule, now);
    reason = "`state/hours` present";
  }

  bool markerMissing = false;
  // Only a not-exist error counts as a missing marker; another Stat failure leaves the outcome
  // reached so far in place.
  if (auto marker = fs_.Stat("enabled"); !marker && marker.error().IsNotExist()) {
    markerMissing = true;
    platform::LogBatch batch;
    if (auto entries = platform::ReadDir(fs_, ".")) {
      for (const auto& e : *entries) batch.Add(e.name);
    }
    batch.Add(fmt::format("{} {}", describeStore(), marker.error().Text()));
    batch.Flush();
    outcome = false;
    reason = "`state/enabled` missing";
  }

  const std::optional<std::string> hoursText =
      reading ? std::optional<std::string>(reading->text) : std::nullopt;
  // hoursRead_ has two levels of emptiness: nothing explained yet, and explained as no schedule.
  // So the first pass logs even when `hours` is missing, and later passes stay silent until the
  // text differs.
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

  // The reason is that of the last test that set the outcome, so a missing marker is named even
  // when the schedule would have suspended the contest too.
  if (outcome != enabled_.load()) {
    enabled_.store(outcome);
    platform::Logf("Setting enabled={}: {}", outcome, reason);
  }
}

}  // namespace veskd
