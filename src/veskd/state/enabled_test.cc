/*
 * Runs updateEnabled on real `enabled` and `hours` files under a clock the tests set, and checks
 * both the decision and the log lines that explain it. Decide reopens the state for one schedule
 * at a time; other steps update one state repeatedly, since what is logged depends on the text
 * explained and the outcome set before. Clearing the log in between separates one update's lines
 * from those of earlier ones.
 */
#include <gtest/gtest.h>

#include "veskd/state/testutil.h"

namespace veskd {
namespace {

using testutil::StateTest;

constexpr int64_t kJuly2020 = 1593561600;  // 2020-07-01T00:00:00Z

class EnabledTest : public StateTest {
 protected:
  // Writes the marker each time, so that the schedule alone decides. The clock and both files must
  // be in place before UpdateEnabled, which reads them once per call.
  bool Decide(const std::string& hours, int64_t at = kJuly2020) {
    Reopen();
    now = at;
    Write("enabled", "");
    Write("hours", hours);
    StateTesting::UpdateEnabled(*state);
    return state->Enabled();
  }
};

// The last line in file order wins, not the latest time: `-` for June followed by `+` for January
// leaves the contest open.
TEST_F(EnabledTest, TheLastLineWhoseTimeHasPassedDecides) {
  // Long enough to stop the reading, so the `+` line after it does not count. Were it merely
  // skipped, that line would enable the contest.
  const std::string longLine(70000, 'x');
  struct Case {
    const char* name;
    std::string hours;
    bool enabled;
    // Set by one case only. 01:00 at +01:00 is 00:00 UTC, the very second of kJuly2020, and a line
    // applies only once its time is past: the same schedule gives false at that second and true
    // one second later.
    int64_t at = kJuly2020;
  } cases[] = {
      {"enable then disable", "+ 2020-01-01T00:00:00Z\n- 2020-06-01T00:00:00Z\n", false},
      {"disable then enable", "- 2020-06-01T00:00:00Z\n+ 2020-01-01T00:00:00Z\n", true},
      {"future disable", "- 2999-01-01T00:00:00Z\n", true},
      {"past disable", "- 2019-01-01T00:00:00Z\n", false},
      {"no sign, no space", "-2019-01-01T00:00:00Z\n", false},
      {"white space around the time", "-\t 2019-01-01T00:00:00Z  \n", false},
      {"carriage returns", "+ 2019-01-01T00:00:00Z\r\n- 2019-06-01T00:00:00Z\r\n", false},
      {"comments and empty lines only", "# - 2019-01-01T00:00:00Z\n\n#\n", true},
      {"fraction", "- 2020-06-30T23:59:59.5Z\n", false},
      {"offset not yet passed", "- 2019-01-01T00:00:00Z\n+ 2020-07-01T01:00:00+01:00\n",
       false},
      {"offset just passed", "- 2019-01-01T00:00:00Z\n+ 2020-07-01T01:00:00+01:00\n", true,
       kJuly2020 + 1},
      {"line without a sign enables", "- 2019-01-01T00:00:00Z\n2020-01-01T00:00:00Z\n", true},
      {"unreadable time suspends", "+ 2019-01-01T00:00:00Z\n- 2020-01-01 00:00:00\n", false},
      {"unreadable time suspends whatever follows",
       "+ 2020-01-01 00:00:00\n+ 2019-01-01T00:00:00Z\n", false},
      {"over-long line ends the reading",
       "- 2019-01-01T00:00:00Z\n" + longLine + "\n+ 2020-01-01T00:00:00Z\n", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Decide(c.hours, c.at), c.enabled) << c.name;
  }
}

TEST_F(EnabledTest, ReportsBadLinesAndReadsOn) {
  EXPECT_FALSE(Decide("+ 2019-01-01T00:00:00Z\n+ 2020-01-01 00:00:00\nnonsense\n"));
  EXPECT_TRUE(log.HasLine("Suspended: Unparseable until date: 2020-01-01 00:00:00"));
  EXPECT_EQ(log.Count("Misformatted line in hours file"), 1u);
  EXPECT_TRUE(log.HasLine("Suspended: Unparseable until date: nonsense"));
  EXPECT_TRUE(log.HasLine("Setting enabled=false: `state/hours` present"));
  EXPECT_TRUE(log.HasLine("hours line 2: \"+ 2020-01-01 00:00:00\": \"2020-01-01 00:00:00\" is no "
                          "RFC 3339 time; the contest is suspended until it is mended"));
  EXPECT_TRUE(log.HasLine("hours line 3: \"nonsense\" starts with neither \"+\" nor \"-\"; read as "
                          "an enable line"));
  EXPECT_TRUE(log.HasLine("hours: suspended now, until the time on line 2 is mended (write it "
                          "like 2026-12-20T09:00:00Z)"));
}

// Each change of "hours" is explained once: the lines read otherwise than
// written, the schedule and what it means now.
TEST_F(EnabledTest, ExplainsEachNewScheduleOnce) {
  struct Case {
    const char* name;
    std::string hours;
    std::vector<std::string> lines;
  } cases[] = {
      {"open, closing later",
       "# comment\n+ 2020-01-01T00:00:00Z\n\n- 2020-08-01T00:00:00Z\n",
       {"hours: schedule read: line 2 enable from 2020-01-01T00:00:00Z; line 4 disable from "
        "2020-08-01T00:00:00Z",
        "hours: enabled now, until line 4 (- 2020-08-01T00:00:00Z) applies at "
        "2020-08-01T00:00:00Z"}},
      {"closed, opening later", "- 2020-01-01T00:00:00Z\n+ 2020-09-01T10:00:00+02:00\n",
       {"hours: schedule read: line 1 disable from 2020-01-01T00:00:00Z; line 2 enable from "
        "2020-09-01T10:00:00+02:00",
        "hours: suspended now, until line 2 (+ 2020-09-01T10:00:00+02:00) applies at "
        "2020-09-01T10:00:00+02:00"}},
      {"every time in the future", "+ 2020-08-01T00:00:00Z\n- 2020-08-02T00:00:00Z\n",
       {"hours: schedule read: line 1 enable from 2020-08-01T00:00:00Z; line 2 disable from "
        "2020-08-02T00:00:00Z",
        "hours: every time lies in the future, so the contest is open until line 1 "
        "(+ 2020-08-01T00:00:00Z) applies at 2020-08-01T00:00:00Z; it stays open until line 2 "
        "(- 2020-08-02T00:00:00Z) at 2020-08-02T00:00:00Z"}},
      {"a future disable only", "- 2999-01-01T00:00:00Z\n",
       {"hours: schedule read: line 1 disable from 2999-01-01T00:00:00Z",
        "hours: every time lies in the future, so the contest is open until line 1 "
        "(- 2999-01-01T00:00:00Z) applies at 2999-01-01T00:00:00Z"}},
      {"nothing ahead", "- 2019-01-01T00:00:00Z\n",
       {"hours: schedule read: line 1 disable from 2019-01-01T00:00:00Z",
        "hours: suspended now, with no change ahead"}},
      {"comments only", "# nothing\n",
       {"hours: no line with a readable time", "hours: enabled now, with no change ahead"}},
  };
  for (const auto& c : cases) {
    log.Clear();
    Decide(c.hours);
    std::vector<std::string> got;
    // Leaves out lines such as `Setting enabled=...`, which report the decision and not the
    // schedule.
    for (const auto& l : log.Lines()) {
      if (l.starts_with("hours")) got.push_back(l);
    }
    EXPECT_EQ(got, c.lines) << c.name;
  }

  // Read again unchanged: nothing more; changed: explained again.
  Decide("- 2019-01-01T00:00:00Z\n");
  log.Clear();
  StateTesting::UpdateEnabled(*state);
  // Empty altogether: the text is already explained and the outcome stays suspended, so no setting
  // line appears either.
  EXPECT_TRUE(log.Lines().empty());
  Write("hours", "+ 2019-01-01T00:00:00Z\n");
  StateTesting::UpdateEnabled(*state);
  EXPECT_TRUE(log.HasLine("hours: enabled now, with no change ahead"));
  std::filesystem::remove(P("enabled"));
  std::filesystem::remove(P("hours"));
  log.Clear();
  StateTesting::UpdateEnabled(*state);
  EXPECT_TRUE(log.HasLine(
      "hours: no schedule (`state/hours` is missing or unreadable); `state/enabled` alone decides"));
  // The same text as before the removal, yet explained again: the file's absence was recorded in
  // between, so the text counts as changed.
  Write("hours", "+ 2019-01-01T00:00:00Z\n");
  log.Clear();
  StateTesting::UpdateEnabled(*state);
  EXPECT_TRUE(log.HasLine("hours: enabled now, with no change ahead; but `state/enabled` is "
                          "missing, which suspends the contest"));
}

TEST_F(EnabledTest, MarkerAndScheduleTogether) {
  Initialize();
  now = kStart + 10;
  StateTesting::UpdateEnabled(*state);
  EXPECT_TRUE(state->Enabled());
  // The outcome equals the one already held, so no setting is logged.
  for (const auto& l : log.Lines()) EXPECT_EQ(l.find("Setting enabled"), std::string::npos) << l;

  // A missing marker suspends whatever the schedule says, and says why.
  std::filesystem::remove(P("enabled"));
  log.Clear();
  StateTesting::UpdateEnabled(*state);
  EXPECT_FALSE(state->Enabled());
  const auto lines = log.Lines();
  // Nine directory entries, the state line and the setting line. The schedule's text has not
  // changed, so no `hours` line joins them.
  ASSERT_EQ(lines.size(), 11u);
  EXPECT_EQ(lines[0], "event.log");
  EXPECT_EQ(lines[8], "teams");
  EXPECT_EQ(lines[9].rfind("State{", 0), 0u) << lines[9];
  EXPECT_EQ(lines[10], "Setting enabled=false: `state/enabled` missing");

  // Still missing: the listing repeats, the setting is not logged again.
  log.Clear();
  StateTesting::UpdateEnabled(*state);
  // The eleven of before less the setting line, as enabled_ is already false.
  EXPECT_EQ(log.Lines().size(), 10u);

  Write("enabled", "");
  log.Clear();
  StateTesting::UpdateEnabled(*state);
  EXPECT_TRUE(state->Enabled());
  // The schedule was explained earlier and has not changed, so the setting is the only line.
  EXPECT_EQ(log.Lines(), std::vector<std::string>{"Setting enabled=true: `state/hours` present"});

  // A marker that is present does not open a contest the schedule closes.
  Write("hours", "- 2019-01-01T00:00:00Z\n");
  StateTesting::UpdateEnabled(*state);
  EXPECT_FALSE(state->Enabled());

  // Without a schedule the marker alone decides.
  std::filesystem::remove(P("hours"));
  log.Clear();
  StateTesting::UpdateEnabled(*state);
  EXPECT_TRUE(state->Enabled());
  // The explanation comes before the setting, and the comparison holds them to that order.
  EXPECT_EQ(log.Lines(),
            (std::vector<std::string>{"hours: no schedule (`state/hours` is missing or "
                                      "unreadable); `state/enabled` alone decides",
                                      "Setting enabled=true: `state/enabled` present, "
                                      "`state/hours` missing"}));
}

}  // namespace
}  // namespace veskd
