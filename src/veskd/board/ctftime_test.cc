// The standings feed: ranking and its ties, who is left out, the task list
// and each team's solves, and names written in ASCII.
#include "veskd/board/ctftime.h"

#include <gtest/gtest.h>

namespace veskd {
namespace {

PointsLogVersion parse(const std::vector<std::string>& lines) {
  PointsLogVersion out;
  for (const auto& l : lines) out.Add(*award::Parse(l));
  return out;
}

const Inventories kInventory = {std::make_shared<const std::vector<Category>>(
    std::vector<Category>{{"crypto", {1, 2, 3}}, {"web", {2, 3, 4}}, {"misc", {3, 10}}})};

TEST(CtftimeFeedTest, RanksByScoreThenByTheTimeItWasReached) {
  const PointsLogVersion awards = parse({
      "100 a crypto 1",
      "101 b crypto 1",
      "102 c web 0",      // a total of 0: left out
      "103 a crypto 2",
      "104 b web 2",
      "105 d web 3",
      "103 e misc 3",     // a's total at a's time: the earlier first award wins
      "90 f misc 10",     // out of time order in the log
      "110 a web 0",      // worth nothing, so it does not date a's total
      "100 g misc -5",    // below 0: left out
  });
  TeamNamesVersion names;
  names.Names = {{"a", "\xc3\x9cn\xc3\xaf" "code \xf0\x9f\x98\x80 <&>"}, {"c", "Cee"},
                 {"d", "Dee"}, {"e", "Eee"}, {"f", "Eff"}, {"g", "Gee"}};  // b is not registered
  const std::string want =
      R"({"tasks":["crypto 1","crypto 2","crypto 3","misc -5","misc 3","misc 10","web 0",)"
      R"("web 2","web 3","web 4"],"standings":[)"
      R"({"pos":1,"team":"Eff","score":10,"taskStats":{"misc 10":{"points":10,"time":90}},)"
      R"("lastAccept":90},)"
      R"({"pos":2,"team":"\u00dcn\u00efcode \ud83d\ude00 \u003c\u0026\u003e","score":3,)"
      R"("taskStats":{"crypto 1":{"points":1,"time":100},"crypto 2":{"points":2,"time":103},)"
      R"("web 0":{"points":0,"time":110}},"lastAccept":103},)"
      R"({"pos":3,"team":"Eee","score":3,"taskStats":{"misc 3":{"points":3,"time":103}},)"
      R"("lastAccept":103},)"
      R"({"pos":4,"team":"","score":3,"taskStats":{"crypto 1":{"points":1,"time":101},)"
      R"("web 2":{"points":2,"time":104}},"lastAccept":104},)"
      R"({"pos":5,"team":"Dee","score":3,"taskStats":{"web 3":{"points":3,"time":105}},)"
      R"("lastAccept":105}]})";
  EXPECT_EQ(CtftimeFeed(awards, names, kInventory, false), want);
}

TEST(CtftimeFeedTest, TasksAreThoseOpenAndThoseSolved) {
  const TeamNamesVersion none;
  struct Case {
    std::vector<std::string> log;
    bool devel;
    std::string want;
  };
  const Case cases[] = {
      {{}, false, R"({"tasks":["crypto 1","misc 3","web 2"],"standings":[]})"},
      {{}, true,
       R"({"tasks":["crypto 1","crypto 2","crypto 3","misc 3","misc 10","web 2","web 3",)"
       R"("web 4"],"standings":[]})"},
      // A solved puzzle of a withdrawn category still names its task; the
      // first award of a puzzle dates it, and repeated ones count as the
      // scoreboard counts them.
      {{"5 t old\xc3\xa9 7", "6 t crypto 3", "9 t crypto 3"}, false,
       R"({"tasks":["crypto 1","crypto 2","crypto 3","misc 3","old\u00e9 7","web 2"],)"
       R"("standings":[{"pos":1,"team":"","score":13,"taskStats":{"crypto 3":)"
       R"({"points":3,"time":6},"old\u00e9 7":{"points":7,"time":5}},"lastAccept":9}]})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CtftimeFeed(parse(c.log), none, kInventory, c.devel), c.want);
  }
}

// Point values near the 64-bit limits: totals neither wrap nor lose their
// order, and show clamped to the range.
TEST(CtftimeFeedTest, TotalsAtTheLimits) {
  const PointsLogVersion awards = parse({
      "1 big crypto 9223372036854775806",
      "2 big web 9223372036854775805",   // 2^64 - 3 in all
      "3 bigger crypto 9223372036854775806",
      "4 bigger web 9223372036854775805",
      "5 bigger misc 1",                 // one more than big, shown the same
      "6 back crypto 9223372036854775807",
      "7 back web 9223372036854775807",
      "8 back misc -9223372036854775808",  // 2^63 - 2 in all
      "9 small crypto 1",
      "10 low crypto -9223372036854775808",
      "11 low web -9223372036854775808",  // below 0: left out
  });
  TeamNamesVersion names;
  for (const char* t : {"big", "bigger", "back", "small", "low"}) names.Names[t] = t;
  const std::string feed = CtftimeFeed(awards, names, kInventory, false);
  std::vector<std::pair<std::string, std::string>> got;  // team, score
  for (size_t at = feed.find(R"("team":")"); at != std::string::npos;
       at = feed.find(R"("team":")", at + 1)) {
    const size_t name = at + 8, score = feed.find(R"("score":)", at) + 8;
    got.emplace_back(feed.substr(name, feed.find('"', name) - name),
                     feed.substr(score, feed.find(',', score) - score));
  }
  const std::vector<std::pair<std::string, std::string>> want = {
      {"bigger", "9223372036854775807"},
      {"big", "9223372036854775807"},
      {"back", "9223372036854775806"},
      {"small", "1"},
  };
  EXPECT_EQ(got, want) << feed;
}

}  // namespace
}  // namespace veskd
