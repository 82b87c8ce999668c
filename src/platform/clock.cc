/*
 * Converts between clock time points, Unix seconds with nanoseconds, and RFC 3339 text. Parsing
 * moves one position through the text with small readers that advance it on success, checks the
 * field ranges, then turns the date into a day count and subtracts the zone offset. Negative times
 * are rounded down, so that the fraction of a second and the time of day are never negative.
 */
#include "platform/clock.h"

#include <fmt/format.h>

namespace platform {
namespace {

// `m` indexes the table and must be 1 to 12. Of the century years, 2000 is a leap year and 1900 is
// not.
int daysInMonth(int64_t y, int64_t m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : kDays[m - 1];
}

// Reads exactly n decimal digits at pos.
bool digits(std::string_view s, size_t& pos, size_t n, int64_t& out) {
  // The readers never move `pos` past the end, so this unsigned subtraction cannot wrap.
  if (s.size() - pos < n) return false;
  out = 0;
  for (size_t i = 0; i < n; ++i) {
    const char c = s[pos + i];
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  pos += n;
  return true;
}

bool expect(std::string_view s, size_t& pos, char c) {
  if (pos >= s.size() || s[pos] != c) return false;
  ++pos;
  return true;
}

}  // namespace

UnixTime ToUnixTime(Time t) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  int64_t sec = ns / 1000000000;
  int64_t rem = ns % 1000000000;
  // Division truncates toward zero, so a negative time borrows a second: -1.5 s splits into -1 and
  // -500000000, which becomes -2 and 500000000.
  if (rem < 0) {
    rem += 1000000000;
    --sec;
  }
  return UnixTime{sec, static_cast<int32_t>(rem)};
}

std::string FormatRFC3339(Time t) {
  const int64_t sec = ToUnixTime(t).sec;
  int64_t days = sec / 86400;
  int64_t secOfDay = sec % 86400;
  // The same borrow for days: second -1 gives day 0 and -1, which becomes day -1 and 86399, or
  // 23:59:59.
  if (secOfDay < 0) {
    secOfDay += 86400;
    --days;
  }
  const std::chrono::year_month_day date{std::chrono::sys_days(std::chrono::days(days))};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                     secOfDay / 3600, secOfDay / 60 % 60, secOfDay % 60);
}

Result<UnixTime> ParseRFC3339(std::string_view s) {
  auto bad = [s]() {
    return Fail(fmt::format("cannot parse \"{}\" as an RFC 3339 date-time", s));
  };
  size_t pos = 0;
  int64_t year, month, day, hour, minute, second;
  if (!digits(s, pos, 4, year) || !expect(s, pos, '-') || !digits(s, pos, 2, month) ||
      !expect(s, pos, '-') || !digits(s, pos, 2, day) || !expect(s, pos, 'T') ||
      !digits(s, pos, 2, hour) || !expect(s, pos, ':') || !digits(s, pos, 2, minute) ||
      !expect(s, pos, ':') || !digits(s, pos, 2, second)) {
    return bad();
  }
  // The month is checked first because daysInMonth uses it as an index. Second 60, a leap second,
  // is refused.
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 ||
      minute > 59 || second > 59) {
    return bad();
  }
  int64_t nsec = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    const size_t start = pos;
    int64_t scale = 100000000;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // ".5" adds 5 * 100000000 ns. After nine digits `scale` is 0, so further digits are read but
      // add nothing.
      nsec += (s[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start) return bad();
  }
  int64_t offset = 0;
  if (!expect(s, pos, 'Z')) {
    if (pos >= s.size() || (s[pos] != '+' && s[pos] != '-')) return bad();
    const int64_t sign = s[pos] == '-' ? -1 : 1;
    ++pos;
    int64_t oh, om;
    if (!digits(s, pos, 2, oh) || !expect(s, pos, ':') || !digits(s, pos, 2, om) || oh > 23 ||
        om > 59) {
      return bad();
    }
    offset = sign * (oh * 3600 + om * 60);
  }
  if (pos != s.size()) return bad();
  const int64_t local = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 + hour * 3600 + minute * 60 + second;
  // A positive offset means local time is ahead of UTC, hence the subtraction: 01:00 at +01:00 is
  // 00:00Z.
  return UnixTime{local - offset, static_cast<int32_t>(nsec)};
}

int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day) {
  using namespace std::chrono;
  // The conversion counts an overlong day on from the first of the month, but this holds just for
  // a valid year and month; with month 13 the result is unspecified.
  const sys_days date = std::chrono::year(static_cast<int>(year)) / std::chrono::month(month) /
                        std::chrono::day(day);
  return date.time_since_epoch().count();
}

}  // namespace platform
