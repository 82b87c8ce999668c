/*
 * Checks time formatting and parsing against known Unix seconds, including zones, fractions, leap
 * days and dates before 1970. Further cases cover malformed text, the round trip through both
 * functions, the ordering of times and saturation at the limits of the clock type.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(RFC3339, FormatsUTCWithWholeSeconds) {
  EXPECT_EQ(FormatRFC3339(FromUnix(0)), "1970-01-01T00:00:00Z");
  // The fraction is one nanosecond short of the next second and must be dropped, not rounded up.
  EXPECT_EQ(FormatRFC3339(FromUnix(1580479509, 999999999)), "2020-01-31T14:05:09Z");
  EXPECT_EQ(FormatRFC3339(FromUnix(951782400)), "2000-02-29T00:00:00Z");
  EXPECT_EQ(FormatRFC3339(FromUnix(-1)), "1969-12-31T23:59:59Z");
}

TEST(RFC3339, ParsesZonesAndFractions) {
  // The offset rows work in both directions: 01:00 at +01:00 is 00:00Z, and 17:30 at -05:00 is
  // 22:30Z.
  struct Case {
    const char* text;
    int64_t sec;
    int32_t nsec;
  } cases[] = {
      {"1970-01-01T00:00:00Z", 0, 0},
      {"2020-01-31T14:05:09Z", 1580479509, 0},
      {"2020-01-01T01:00:00+01:00", 1577836800, 0},
      {"2020-03-01T17:30:00-05:00", 1583101800, 0},
      {"2020-01-01T00:00:00.5Z", 1577836800, 500000000},
      {"2020-01-01T00:00:00.123456789123Z", 1577836800, 123456789},
      {"2000-02-29T00:00:00Z", 951782400, 0},
      {"1969-12-31T23:59:59Z", -1, 0},
      // Beyond the range of Time.
      {"3019-10-31T00:00:00Z", 33129388800, 0},
      {"9999-12-31T23:59:59Z", 253402300799, 0},
  };
  for (const auto& c : cases) {
    auto t = ParseRFC3339(c.text);
    // Stops the test here on failure, because the lines below dereference the result.
    ASSERT_TRUE(t) << c.text << ": " << t.error().Text();
    EXPECT_EQ(t->sec, c.sec) << c.text;
    EXPECT_EQ(t->nsec, c.nsec) << c.text;
  }
}

TEST(RFC3339, RejectsMalformedText) {
  // A leading space or sign fails because the year's four digits must start at position 0.
  // 2021-02-29 has the right shape and fails on the length of the month.
  for (const char* text : {
           "", "2020-01-01", "2020-01-01 00:00:00Z", "2020-01-01T00:00:00",
           "2020-01-01T00:00Z", "2020-1-01T00:00:00Z", "2020-13-01T00:00:00Z",
           "2021-02-29T00:00:00Z", "2020-04-31T00:00:00Z", "2020-01-01T24:00:00Z",
           "2020-01-01T00:60:00Z", "2020-01-01T00:00:60Z", "2020-01-01T00:00:00.Z",
           "2020-01-01T00:00:00+0100", "2020-01-01T00:00:00+24:00", "2020-01-01T00:00:00Zjunk",
           " 2020-01-01T00:00:00Z", "2020-01-01t00:00:00Z", "+2020-01-01T00:00:00Z"}) {
    EXPECT_FALSE(ParseRFC3339(text)) << text;
  }
}

TEST(RFC3339, FormatReadsBack) {
  for (int64_t sec : {int64_t{0}, int64_t{1}, int64_t{1583101800}, int64_t{4102444799}}) {
    auto t = ParseRFC3339(FormatRFC3339(FromUnix(sec)));
    ASSERT_TRUE(t);
    EXPECT_EQ(t->sec, sec);
  }
  EXPECT_LT(ToUnixTime(FromUnix(5, 1)), ToUnixTime(FromUnix(5, 2)));
  // The time is -1.5 s. It must come back with a non-negative fraction, as -2 s plus 500000000 ns,
  // not as -1 s minus half a second.
  EXPECT_EQ(ToUnixTime(FromUnix(-2, 500000000)), (UnixTime{-2, 500000000}));
  // Year 9999 and year 1 lie beyond the nanosecond clock and stop at its ends.
  EXPECT_EQ(FromUnix(253402300799), Time::max());
  EXPECT_EQ(FromUnix(-62114601600), Time::min());
}

}  // namespace
}  // namespace platform
