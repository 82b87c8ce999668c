/*
 * Drives the "/hint" route end to end: a query string goes through ServeHTTP, and the JSON body
 * that comes back is compared byte for byte. The fake state records purchases, so each test can
 * check both what the team was told and what was charged. The server and its options can be
 * rebuilt over the same fakes, which is how the tests add an answer limit or an answer secret.
 */
#include <gtest/gtest.h>

#include "http/testing.h"
#include "platform/testing.h"
#include "veskd/board/team_token.h"
#include "veskd/fakes_testing.h"
#include "veskd/front/httpd.h"

namespace veskd {
namespace {

using testutil::FakePuzzles;
using testutil::FakeState;

std::string failJSON(const std::string& description) {
  return R"({"status":"fail","data":{"short":"not given","description":")" + description +
         R"("}})";
}

class HintHandlerTest : public ::testing::Test {
 protected:
  HintHandlerTest() {
    state_->names = {{"team1", "One"}};
    // crypto 1 is open and offers two hints; crypto 3 is locked until 1 is solved.
    puzzles_->inventory = {{"crypto", {1, 3}}};
    puzzles_->answers = {{"crypto 1", "right"}};
    // The texts carry angle brackets and quotes so that the replies exercise JSON escaping, and
    // the second hint costs 0 to show that a free hint is still bought like any other.
    puzzles_->paidHints = {{"crypto 1", {{10, "Look at the <low> bits"}, {0, "It is \"31\""}}},
                           {"crypto 3", {{5, "locked"}}}};
    core_ = NewVeskServer(Configuration{}, nullptr, state_, {puzzles_});
    Start({});
  }

  // Replaces only the front end: core_ and both fakes stay, so names, puzzles and purchases carry
  // over to the new server.
  void Start(FrontEndOptions options) { server_ = NewHTTPServer("/", core_, std::move(options)); }

  // Refusals are also sent with status 200, so the status check holds for every query here and the
  // body alone tells success from failure. The body is read as soon as ServeHTTP returns, so
  // deferred work such as a purchase must have run by then.
  std::string Ask(const std::string& query, const std::string& peer = "192.0.2.1:1000") {
    http::Request r;
    r.Method = "POST";
    r.Path = "/hint";
    r.Target = "/hint?" + query;
    r.RawQuery = query;
    r.RemoteAddr = peer;
    http::RecordingWriter w;
    server_->ServeHTTP(w, r);
    EXPECT_EQ(w.status, 200) << query;
    return w.body;
  }

  // Declared first and so destroyed last, after the server that logs each request.
  platform::testing::LogCapture log_;
  std::shared_ptr<FakeState> state_ = std::make_shared<FakeState>();
  std::shared_ptr<FakePuzzles> puzzles_ = std::make_shared<FakePuzzles>();
  std::shared_ptr<VeskServer> core_;
  std::unique_ptr<HTTPServer> server_;
};

TEST_F(HintHandlerTest, ABoughtHintIsChargedOnce) {
  EXPECT_EQ(Ask("id=team1&cat=crypto&points=1"),
            R"({"status":"success","data":[{"N":1,"Cost":10,"Bought":false},)"
            R"({"N":2,"Cost":0,"Bought":false}]})");
  const std::string first =
      R"({"status":"success","data":{"N":1,"Cost":10,"Text":"Look at the \u003clow\u003e bits"}})";
  EXPECT_EQ(Ask("id=team1&cat=crypto&points=1&n=1"), first);
  // Buying the same hint again gives the same reply, text included, but must leave the single
  // record checked below.
  EXPECT_EQ(Ask("id=team1&cat=crypto&points=1&n=1"), first);
  const auto bought = state_->Bought();
  ASSERT_EQ(bought.size(), 1u);
  EXPECT_EQ(bought[0].TeamID, "team1");
  EXPECT_EQ(bought[0].Category, "crypto");
  EXPECT_EQ(bought[0].Points, 1);
  EXPECT_EQ(bought[0].N, 1);
  EXPECT_EQ(bought[0].Cost, 10);
  EXPECT_EQ(Ask("id=team1&cat=crypto&points=1"),
            R"({"status":"success","data":[)"
            R"({"N":1,"Cost":10,"Bought":true,"Text":"Look at the \u003clow\u003e bits"},)"
            R"({"N":2,"Cost":0,"Bought":false}]})");
  // A puzzle that offers none lists none.
  puzzles_->inventory = {{"crypto", {1, 3}}, {"web", {2}}};
  EXPECT_EQ(Ask("id=team1&cat=web&points=2"), R"({"status":"success","data":[]})");
}

TEST_F(HintHandlerTest, RefusalsBuyNothing) {
  // Each case stops at a different check. IDs are matched by case, so "Team1" is unknown; %2B1
  // decodes to "+1"; 3 is one past the two offers; and the 20-digit number does not fit in an
  // int64_t, whose maximum has 19 digits.
  const struct {
    std::string query, description;
  } cases[] = {
      {"cat=crypto&points=1&n=1", "Unregistered team ID"},
      {"id=Team1&cat=crypto&points=1&n=1", "Unregistered team ID"},
      {"id=team1&cat=crypto&points=3&n=1", "No such category: crypto"},  // locked
      {"id=team1&cat=crypto&points=3", "No such category: crypto"},
      {"id=team1&cat=crypto&points=2&n=1", "No such category: crypto"},
      {"id=team1&cat=%3Cb%3E&points=1", "No such category: \\u003cb\\u003e"},
      {"id=team1&cat=crypto&points=1&n=3", "No such hint"},
      {"id=team1&cat=crypto&points=1&n=0", "No such hint"},
      {"id=team1&cat=crypto&points=1&n=-1", "No such hint"},
      {"id=team1&cat=crypto&points=1&n=%2B1", "No such hint"},
      {"id=team1&cat=crypto&points=1&n=01", "No such hint"},
      {"id=team1&cat=crypto&points=1&n=one", "No such hint"},
      {"id=team1&cat=crypto&points=1&n=99999999999999999999", "No such hint"},
  };
  for (const auto& c : cases) EXPECT_EQ(Ask(c.query), failJSON(c.description)) << c.query;
  EXPECT_TRUE(state_->Bought().empty());

  // The purchase itself now fails: the reply must carry the error instead of the hint's text, and
  // the list afterwards must still show the hint as not bought.
  state_->hintError = "disk full";
  EXPECT_EQ(Ask("id=team1&cat=crypto&points=1&n=2"), failJSON("Error buying hint: disk full"));
  EXPECT_EQ(Ask("id=team1&cat=crypto&points=1"),
            R"({"status":"success","data":[{"N":1,"Cost":10,"Bought":false},)"
            R"({"N":2,"Cost":0,"Bought":false}]})");
}

// Unregistered team IDs are failed lookups and use up the peer's allowance;
// a registered team's purchases never touch the limit, even while its wrong
// answers hold it off.
TEST_F(HintHandlerTest, OnlyFailedLookupsCountAgainstTheLimit) {
  FrontEndOptions options;
  options.answerLimit = std::make_shared<AnswerLimiter>(AnswerLimit{2, std::chrono::hours(1)});
  // Kept because options is moved into the server; the test later takes places from the same
  // limiter directly.
  auto limiter = options.answerLimit;
  Start(std::move(options));
  EXPECT_EQ(Ask("id=zzz1&cat=crypto&points=1"), failJSON("Unregistered team ID"));
  // A different ID from the same peer uses the same allowance, since an unregistered ID is never
  // part of the key. This takes the second of the two places.
  EXPECT_EQ(Ask("id=zzz2&cat=crypto&points=1"), failJSON("Unregistered team ID"));
  // The peer is held off, but a registered team's ID is no guess.
  EXPECT_NE(Ask("id=team1&cat=crypto&points=1").find(R"("status":"success")"), std::string::npos);
  EXPECT_EQ(Ask("id=zzz3&cat=crypto&points=1"),
            failJSON("Too many wrong answers; try again in 3600 s"));

  const std::string peer = "192.0.2.9:1000";
  // Uses up both places under the team's own key, as two wrong answers would, from a peer that has
  // no failed lookups.
  ASSERT_TRUE(limiter->Take(AnswerLimitKey(true, "team1", peer), AnswerLimiter::Clock::now()));
  ASSERT_TRUE(limiter->Take(AnswerLimitKey(true, "team1", peer), AnswerLimiter::Clock::now()));
  EXPECT_NE(Ask("id=team1&cat=crypto&points=1&n=2", peer).find(R"("status":"success")"),
            std::string::npos);
  // The earlier request without n only listed the offers, so the free second hint is the one
  // purchase.
  EXPECT_EQ(state_->Bought().size(), 1u);
}

// A puzzle that gives every team its own answer may name the team's token
// in a hint as anywhere else: the team reads its token there, never the
// marker, and no other team's.
TEST_F(HintHandlerTest, APerTeamPuzzlesHintsHoldTheTeamsToken) {
  state_->names = {{"team1", "One"}, {"team2", "Two"}};
  puzzles_->perTeam = {"crypto 1"};
  // The marker appears twice so that a replacement of only the first one would be caught.
  puzzles_->paidHints["crypto 1"] = {{10, "flag{VESKTEAMTOKEN___} ends VESKTEAMTOKEN___"}};
  FrontEndOptions options;
  options.answerSecret = "contest secret";
  Start(std::move(options));
  // For each team the three requests cover the first purchase, a repeat of it and the list, since
  // the token must stand in the text on every path.
  for (const std::string team : {"team1", "team2"}) {
    const std::string token = TeamToken("contest secret", team, "crypto", 1);
    const std::string text = "flag{" + token + "} ends " + token;
    const std::string bought =
        R"({"status":"success","data":{"N":1,"Cost":10,"Text":")" + text + R"("}})";
    EXPECT_EQ(Ask("id=" + team + "&cat=crypto&points=1&n=1"), bought);
    EXPECT_EQ(Ask("id=" + team + "&cat=crypto&points=1&n=1"), bought);
    EXPECT_EQ(Ask("id=" + team + "&cat=crypto&points=1"),
              R"({"status":"success","data":[{"N":1,"Cost":10,"Bought":true,"Text":")" + text +
                  R"("}]})");
  }
  // The same hint of a puzzle shared by all keeps its text as written.
  puzzles_->perTeam.clear();
  // The team has already bought this hint, yet the text is the raw one: the token is put in when a
  // reply is made, not stored with the purchase.
  EXPECT_EQ(Ask("id=team1&cat=crypto&points=1&n=1"),
            R"({"status":"success","data":{"N":1,"Cost":10,"Text":"flag{VESKTEAMTOKEN___} ends VESKTEAMTOKEN___"}})");
}

}  // namespace
}  // namespace veskd
