#include "veskd/state/schedule.h"

#include <gtest/gtest.h>

#include "veskd/state/testutil.h"

namespace veskd {
namespace {

using platform::UnixTime;
using testutil::StateTest;

constexpr int64_t kJuly2020 = 1593561600;  // 2020-07-01T00:00:00Z
constexpr int64_t kAug2020 = 1596240000;   // 2020-08-01T00:00:00Z
constexpr int64_t kSep2020 = 1598918400;   // 2020-09-01T00:00:00Z

TEST(NextHoursChangeTest, FirstLaterLineThatFlipsTheOutcome) {
  const struct {
    const char* name;
    const char* hours;
    std::optional<int64_t> next;
  } cases[] = {
      {"start ahead", "- 2020-01-01T00:00:00Z\n+ 2020-08-01T00:00:00Z\n"
                      "- 2020-09-01T00:00:00Z\n", kAug2020},
      // No line has passed, so the contest is enabled now; the end flips it.
      {"only later lines", "+ 2020-08-01T00:00:00Z\n- 2020-09-01T00:00:00Z\n", kSep2020},
      {"running, end ahead", "+ 2020-01-01T00:00:00Z\n- 2020-09-01T00:00:00Z\n", kSep2020},
      {"ended", "+ 2020-01-01T00:00:00Z\n- 2020-06-01T00:00:00Z\n", std::nullopt},
      {"no lines", "# nothing\n\n", std::nullopt},
      // A second enable while enabled changes nothing; the disable after it does.
      {"repeated enable", "+ 2020-01-01T00:00:00Z\n+ 2020-08-01T00:00:00Z\n"
                          "- 2020-09-01T00:00:00Z\n", kSep2020},
      // A later line above a passed one is overridden by it: file order decides.
      {"overridden by a line below", "- 2020-08-01T00:00:00Z\n+ 2020-01-01T00:00:00Z\n",
       std::nullopt},
      {"line without a sign enables", "- 2020-01-01T00:00:00Z\n2020-08-01T00:00:00Z\n", kAug2020},
      // An unreadable time suspends the contest until it is mended.
      {"unreadable time", "+ 2020-01-01T00:00:00Z\n- 2020-08-01 00:00:00\n"
                          "- 2020-09-01T00:00:00+00:00\n", std::nullopt},
      {"offset", "- 2020-08-01T02:00:00+02:00\n", kAug2020},
      {"pause and resume", "+ 2020-01-01T00:00:00Z\n- 2020-06-01T00:00:00Z\n"
                           "+ 2020-08-01T00:00:00Z\n", kAug2020},
  };
  for (const auto& c : cases) {
    auto got = NextHoursChange(c.hours, UnixTime{kJuly2020, 0});
    ASSERT_EQ(got.has_value(), c.next.has_value()) << c.name;
    if (got) {
      EXPECT_EQ(got->sec, *c.next) << c.name;
    }
  }
}

class ScheduleTest : public StateTest {
 protected:
  bool EnabledAt(const std::string& hours, int64_t at) {
    now = at;
    Write("hours", hours);
    StateTesting::UpdateEnabled(*state);
    return state->Enabled();
  }
};

// The next change agrees with the refresh's own reading of "hours": the
// outcome holds from now until the change, and flips just after it.
TEST_F(ScheduleTest, NextChangeAgreesWithTheRefresh) {
  Initialize();
  const int64_t t[] = {kJuly2020 - 7200, kJuly2020 - 60, kJuly2020 + 30, kJuly2020 + 3600,
                       kJuly2020 + 7200};
  const std::string stamps[] = {"2020-06-30T22:00:00Z", "2020-06-30T23:59:00Z",
                                "2020-07-01T00:00:30Z", "2020-07-01T01:00:00Z",
                                "2020-07-01T02:00:00Z"};
  // Every file of three lines drawn from the five times with either sign.
  for (int pick = 0; pick < 1000; ++pick) {
    std::string hours;
    int code = pick;
    for (int line = 0; line < 3; ++line, code /= 10) {
      hours += (code % 10 < 5 ? "+ " : "- ") + stamps[code % 5] + "\n";
    }
    const bool current = EnabledAt(hours, kJuly2020);
    auto next = NextHoursChange(hours, UnixTime{kJuly2020, 0});
    for (int64_t at : t) {
      if (at <= kJuly2020 || (next && at > next->sec)) continue;
      EXPECT_EQ(EnabledAt(hours, at), current) << hours << " at " << at;
    }
    if (next) {
      EXPECT_NE(EnabledAt(hours, next->sec + 1), current) << hours;
    }
  }
}

TEST_F(ScheduleTest, ScheduleReadsHoursEnabledAndFreeze) {
  Initialize();
  now = kJuly2020;
  Write("hours", "+ 2020-01-01T00:00:00Z\n- 2020-09-01T00:00:00Z\n");
  ContestSchedule s = state->Schedule();
  EXPECT_TRUE(s.Enabled);
  EXPECT_EQ(s.ToJSON(), R"({"Enabled":true,"NextChange":1598918400,"Freeze":null,"Now":1593561600})");

  Write("freeze", " 2020-08-31T23:00:00Z\n");
  EXPECT_EQ(state->Schedule().Freeze->sec, kSep2020 - 3600);
  Write("freeze", "tomorrow");
  EXPECT_FALSE(state->Schedule().Freeze);

  // Without "enabled" no time in "hours" opens the contest.
  std::filesystem::remove(P("enabled"));
  StateTesting::UpdateEnabled(*state);
  s = state->Schedule();
  EXPECT_FALSE(s.Enabled);
  EXPECT_FALSE(s.NextChange);
}

TEST_F(ScheduleTest, TitleIsTheFirstLineOfTheTitleFile) {
  Initialize();
  now = kJuly2020;
  EXPECT_FALSE(state->Schedule().Title);

  // The first line, trimmed; what follows it is the operator's own.
  Write("title", "  Winter <Puzzle> \"Hunt\"\t\r\nsecond line\n");
  ContestSchedule s = state->Schedule();
  EXPECT_EQ(s.ToJSON(), R"({"Enabled":true,"NextChange":33129388800,"Freeze":null,"Now":1593561600,)"
                        R"("Title":"Winter \u003cPuzzle\u003e \"Hunt\""})");
  Write("title", "");
  EXPECT_EQ(state->Schedule().Title, "");

  // A long title is cut short without splitting a character: 199 ASCII bytes
  // and a two-byte "é" would reach byte 201.
  Write("title", std::string(199, 'a') + "\xc3\xa9" + std::string(5000, 'b'));
  EXPECT_EQ(state->Schedule().Title, std::string(199, 'a'));
  Write("title", std::string(198, 'a') + "\xc3\xa9" + "tail");
  EXPECT_EQ(state->Schedule().Title, std::string(198, 'a') + "\xc3\xa9");

  std::filesystem::remove(P("title"));
  EXPECT_FALSE(state->Schedule().Title);
}

TEST(ContestScheduleJSON, AnswerLimitFollowsTheOtherMembers) {
  ContestSchedule s;
  s.Enabled = false;
  s.Now = platform::UnixTime{100, 0};
  s.AnswerLimit = ContestSchedule::WrongAnswerLimit{3, 60};
  EXPECT_EQ(s.ToJSON(),
            R"({"Enabled":false,"NextChange":null,"Freeze":null,"Now":100,)"
            R"("AnswerLimit":{"Count":3,"Window":60}})");
  s.Title = "Hunt";
  EXPECT_EQ(s.ToJSON(),
            R"({"Enabled":false,"NextChange":null,"Freeze":null,"Now":100,"Title":"Hunt",)"
            R"("AnswerLimit":{"Count":3,"Window":60}})");
}

}  // namespace
}  // namespace veskd
