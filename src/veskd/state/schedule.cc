#include "veskd/state/schedule.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "platform/lines.h"
#include "platform/strings.h"
#include "veskd/state/state.h"

namespace veskd {
namespace {

struct HoursLine {
  bool enable;
  platform::UnixTime when;
};

// The lines of "hours" that carry a readable time, in file order, read by the
// rules of the refresh (a line without a sign enables).
std::vector<HoursLine> hoursLines(std::string_view hours) {
  std::vector<HoursLine> out;
  platform::LineReader lines(hours);
  while (auto line = lines.Next()) {
    if (line->empty() || (*line)[0] == '#') continue;
    bool enable = true;
    std::string_view when = *line;
    if ((*line)[0] == '+' || (*line)[0] == '-') {
      enable = (*line)[0] == '+';
      when = line->substr(1);
    }
    if (auto t = platform::ParseRFC3339(platform::TrimSpace(when))) out.push_back({enable, *t});
  }
  return out;
}

bool enabledAt(const std::vector<HoursLine>& lines, platform::UnixTime now) {
  bool outcome = true;
  for (const auto& l : lines) {
    if (l.when < now) outcome = l.enable;
  }
  return outcome;
}

// The moment just after `t`, the first at which a line for `t` applies.
platform::UnixTime justAfter(platform::UnixTime t) {
  if (t.nsec < 999'999'999) return {t.sec, t.nsec + 1};
  return {t.sec + 1, 0};
}

void appendTime(std::string& out, const std::optional<platform::UnixTime>& t) {
  if (t) {
    fmt::format_to(std::back_inserter(out), "{}", t->sec);
  } else {
    out += "null";
  }
}

}  // namespace

std::optional<platform::UnixTime> NextHoursChange(std::string_view hours, platform::UnixTime now) {
  const auto lines = hoursLines(hours);
  const bool current = enabledAt(lines, now);
  std::vector<platform::UnixTime> later;
  for (const auto& l : lines) {
    if (l.when >= now) later.push_back(l.when);
  }
  std::sort(later.begin(), later.end());
  for (const auto& t : later) {
    if (enabledAt(lines, justAfter(t)) != current) return t;
  }
  return std::nullopt;
}

std::optional<platform::UnixTime> ParseFreeze(std::string_view text) {
  auto t = platform::ParseRFC3339(platform::TrimSpace(text));
  if (!t) return std::nullopt;
  return *t;
}

std::string ContestSchedule::ToJSON() const {
  std::string out = fmt::format(R"({{"Enabled":{},"NextChange":)", Enabled);
  appendTime(out, NextChange);
  out += R"(,"Freeze":)";
  appendTime(out, Freeze);
  fmt::format_to(std::back_inserter(out), R"(,"Now":{}}})", Now.sec);
  return out;
}

ContestSchedule State::Schedule() {
  ContestSchedule s;
  s.Enabled = enabled_.load();
  s.Now = platform::ToUnixTime(now_());
  // Without "enabled" the schedule cannot open the contest.
  if (fs_->Stat("enabled")) {
    if (auto hours = platform::ReadFile(*fs_, "hours")) s.NextChange = NextHoursChange(*hours, s.Now);
  }
  if (auto freeze = platform::ReadFile(*fs_, "freeze")) s.Freeze = ParseFreeze(*freeze);
  return s;
}

}  // namespace veskd
