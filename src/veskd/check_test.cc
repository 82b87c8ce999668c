/*
 * Pins the exact wording of the checker's reports, since operators compare them with the server's
 * log. The first test feeds texts straight to CheckTeamIDs; the second writes files into a
 * temporary directory and runs CheckOperatorFiles over it three times, each stage building on the
 * files that the stage before left behind.
 */
#include "veskd/check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/testing.h"

namespace veskd {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Each case compares the whole list, so an extra or a missing report fails as well as a wrong one.
// The last case has a line of 65536 bytes, one past the limit, and shows that "lost" after it
// yields nothing.
TEST(CheckTeamIDs, NamesEveryLineThatCannotServe) {
  const std::string refused = "; no team can register it";
  struct Case {
    std::string text;
    std::vector<std::string> want;
  } cases[] = {
      {"k7mq2xtb\nabcdefgh\r\n\nlast", {}},  // CR LF ends, empty lines, no final line feed
      {"a b\n", {"teamids.txt line 1: \"a b\" holds white space" + refused}},
      {"ok\nabc \n", {"teamids.txt line 2: \"abc \" holds white space" + refused}},
      {"\tabc\n", {"teamids.txt line 1: \"\\tabc\" holds white space" + refused}},
      {"abc\xc2\xa0\n", {"teamids.txt line 1: \"abc\\xa0\" holds white space" + refused}},
      {"a\x01" "b\n", {"teamids.txt line 1: \"a\\x01b\" holds a control character" + refused}},
      {"x/y\n..\n.\n", {"teamids.txt line 1: \"x/y\" holds \"/\"" + refused,
                        "teamids.txt line 2: \"..\" is \".\" or \"..\"" + refused,
                        "teamids.txt line 3: \".\" is \".\" or \"..\"" + refused}},
      {"abc\nxyz\nabc\nabc\n", {"teamids.txt line 3: \"abc\" is given on line 1 already",
                                "teamids.txt line 4: \"abc\" is given on line 1 already"}},
      {"abc\n" + std::string(65536, 'x') + "\nlost\n",
       {"teamids.txt line 2: longer than 65535 bytes; nothing from here on is read"}},
  };
  for (const Case& c : cases) {
    // Only the first 20 bytes are printed on failure, because one case is over 65000 bytes long.
    EXPECT_EQ(CheckTeamIDs(c.text), c.want) << ::testing::PrintToString(c.text.substr(0, 20));
  }
}

TEST(CheckOperatorFiles, ReadsTheFilesAsTheServerDoes) {
  platform::testing::TempDir dir;
  const auto view = platform::NewBasePathFs(platform::NewOsFs(), dir.Path());
  // Absent files are no problem; neither are files the server reads as meant.
  EXPECT_THAT(CheckOperatorFiles(*view), IsEmpty());
  // The comment, the empty line and the blank before the freeze time must all pass without a
  // report.
  dir.Write("hours", "# comment\n\n+ 2020-01-01T00:00:00Z\n- 3019-10-31T00:00:00Z\n");
  dir.Write("freeze", " 2026-12-20T16:00:00Z\n");
  dir.Write("teamids.txt", "k7mq2xtb\n");
  EXPECT_THAT(CheckOperatorFiles(*view), IsEmpty());

  dir.Write("hours", "+ 2020-01-01T00:00:00Z\n2020-02-01T00:00:00Z\n- 2020-01-01 10:00:00Z\n" +
                         std::string(70000, '#') + "\n");
  dir.Write("freeze", "tomorrow\n");
  dir.Write("teamids.txt", "k7mq2xtb\nk7mq2xtb\n");
  dir.Write("release", "2026-12-20T09:00:00Z web\nsoon web\n");
  dir.Write("revoked", "k7mq2xtb\n\"abc\n");
  // This line is well formed, so the list expected below has no entry for "divisions", which shows
  // that a good file stays silent among bad ones.
  dir.Write("divisions", "students k7mq2xtb\n");
  EXPECT_THAT(
      CheckOperatorFiles(*view),
      ElementsAre("hours line 2: \"2020-02-01T00:00:00Z\" starts with neither \"+\" nor \"-\"; "
                  "read as an enable line",
                  "hours line 3: \"- 2020-01-01 10:00:00Z\": \"2020-01-01 10:00:00Z\" is no "
                  "RFC 3339 time; the contest is suspended until it is mended",
                  "hours line 4: longer than 65535 bytes; nothing from here on is read",
                  "freeze: Ignoring freeze: cannot parse \"tomorrow\" as an RFC 3339 date-time",
                  "teamids.txt line 2: \"k7mq2xtb\" is given on line 1 already",
                  "release line 2: the time is not an RFC 3339 time; skipped",
                  "revoked line 2: a quote is not closed; skipped"));

  // A freeze too long to be a time is not read; a file that cannot be read says why.
  for (const char* name : {"hours", "release", "revoked"}) dir.Write(name, "");
  // All blanks, so only the size can be what is refused.
  dir.Write("freeze", std::string(5000, ' '));
  dir.Write("teamids.txt", "k7mq2xtb\n", 0);
  const auto problems = CheckOperatorFiles(*view);
  // Root may read a file whatever its mode, so the "permission denied" report is expected only
  // when the test runs as another user.
  ASSERT_EQ(problems.size(), ::geteuid() == 0 ? 1u : 2u) << ::testing::PrintToString(problems);
  EXPECT_EQ(problems[0], "freeze: Ignoring freeze: 5000 bytes is too long for a time");
  if (problems.size() > 1) {
    EXPECT_EQ(problems[1], "teamids.txt: open " + (dir / "teamids.txt") + ": permission denied");
  }
}

}  // namespace
}  // namespace veskd
