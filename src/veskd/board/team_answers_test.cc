// Per-team judging: each team's own answer is right for it alone, another
// registered team's answer is named as theirs, and neither the marker nor an
// unregistered team's answer counts; the index follows "teamids.txt".
#include "veskd/board/team_answers.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/fs.h"
#include "platform/testing.h"
#include "veskd/board/team_token.h"

namespace veskd {
namespace {

const std::string kSecret(32, 'k');

class TeamAnswersTest : public ::testing::Test {
 protected:
  void SetUp() override { dir.Write("teamids.txt", "aaaa2222\nbbbb3333\ncccc4444\nbad id\n"); }

  // "right", "wrong" or "shared with ID", counting the templates judged.
  std::string judge(const std::string& team, std::string_view answer) {
    auto v = answers.Judge(
        team, "web", 100, answer,
        [&](const std::string& t) -> platform::Result<bool> {
          ++judged;
          if (t == "x{VESKTEAMTOKEN___}") return platform::Fail("cannot judge");
          return templates.contains(t);
        },
        [&](const std::string& id) { return registered.contains(id); });
    if (!v) return "error: " + v.error().Text();
    if (v->right) return "right";
    return v->sharedWith.empty() ? "wrong" : "shared with " + v->sharedWith;
  }
  std::string token(const std::string& team) { return TeamToken(kSecret, team, "web", 100); }

  platform::testing::TempDir dir;
  TeamAnswers answers{kSecret, platform::NewBasePathFs(platform::NewOsFs(), dir.Path())};
  std::set<std::string> templates = {"flag{VESKTEAMTOKEN___}", "VESKTEAMTOKEN___-VESKTEAMTOKEN___"};
  std::set<std::string> registered = {"aaaa2222", "bbbb3333"};
  int judged = 0;
};

TEST_F(TeamAnswersTest, OwnAnswerRightOthersNamedMarkerAndStrangersWrong) {
  const std::string a = token("aaaa2222"), b = token("bbbb3333"), c = token("cccc4444");
  ASSERT_NE(a, b);
  struct Case {
    std::string team, answer, want;
  } cases[] = {
      {"aaaa2222", "flag{" + a + "}", "right"},
      {"bbbb3333", "flag{" + b + "}", "right"},
      {"aaaa2222", a + "-" + a, "right"},
      {"bbbb3333", "flag{" + a + "}", "shared with aaaa2222"},
      {"aaaa2222", b + "-" + b, "shared with bbbb3333"},
      // Unregistered: cccc4444's answer is plainly wrong, and so is one of
      // a team whose ID is not issued.
      {"aaaa2222", "flag{" + c + "}", "wrong"},
      {"aaaa2222", "flag{" + TeamToken(kSecret, "dddd5555", "web", 100) + "}", "wrong"},
      {"aaaa2222", "flag{VESKTEAMTOKEN___}", "wrong"},
      {"aaaa2222", "flag{" + a + "}VESKTEAMTOKEN___", "wrong"},
      // Tokens mixed, or put in a form no template has.
      {"aaaa2222", a + "-" + b, "wrong"},
      {"aaaa2222", "flag{" + b + "} ", "wrong"},
      {"aaaa2222", "FLAG{" + a + "}", "wrong"},
      // The token of the same team for another puzzle.
      {"aaaa2222", "flag{" + TeamToken(kSecret, "aaaa2222", "web", 200) + "}", "wrong"},
      {"aaaa2222", "", "wrong"},
  };
  for (const Case& c : cases) EXPECT_EQ(judge(c.team, c.answer), c.want) << c.answer;
}

TEST_F(TeamAnswersTest, PlainlyWrongAnswersJudgeNoTemplate) {
  // Neither the team's own token nor any issued team's: nothing to judge.
  EXPECT_EQ(judge("aaaa2222", "flag{abcdefghijklmnopqrstuvwxyz234567}"), "wrong");
  EXPECT_EQ(judge("aaaa2222", std::string(1000, 'q')), "wrong");
  EXPECT_EQ(judged, 0);
  // Past the bound another team's answer is not looked for.
  const std::string padded = "flag{" + token("bbbb3333") + "}" + std::string(70000, ' ');
  templates.insert("flag{VESKTEAMTOKEN___}" + std::string(70000, ' '));
  EXPECT_EQ(judge("aaaa2222", padded), "wrong");
  EXPECT_EQ(judge("bbbb3333", padded), "right");
}

TEST_F(TeamAnswersTest, JudgeErrorsComeBack) {
  EXPECT_EQ(judge("aaaa2222", "x{" + token("aaaa2222") + "}"), "error: cannot judge");
  EXPECT_EQ(judge("aaaa2222", "x{" + token("bbbb3333") + "}"), "error: cannot judge");
}

TEST_F(TeamAnswersTest, IndexFollowsTheIssuedIDs) {
  const std::string d = token("dddd5555");
  registered.insert("dddd5555");
  EXPECT_EQ(judge("aaaa2222", "flag{" + d + "}"), "wrong");
  dir.Write("teamids.txt", "aaaa2222\nbbbb3333\ncccc4444\ndddd5555\nextra-id-to-change-the-size\n");
  EXPECT_EQ(judge("aaaa2222", "flag{" + d + "}"), "shared with dddd5555");
  // A team that leaves the list is no longer found.
  dir.Write("teamids.txt", "aaaa2222\n");
  EXPECT_EQ(judge("aaaa2222", "flag{" + token("bbbb3333") + "}"), "wrong");
}

TEST(ReplaceAll, EveryOccurrenceLeftToRight) {
  EXPECT_EQ(ReplaceAll("a--b--c", "--", "+"), "a+b+c");
  EXPECT_EQ(ReplaceAll("aaa", "aa", "b"), "ba");
  EXPECT_EQ(ReplaceAll("none", "x", "y"), "none");
  EXPECT_EQ(ReplaceAll("", "x", "y"), "");
}

}  // namespace
}  // namespace veskd
