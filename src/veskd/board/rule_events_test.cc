// The rules' events: release times as they pass, and the categories as the
// teams are offered them; and the showing of "revoked", one value per
// version of the file.
#include "veskd/board/rule_events.h"

#include <gtest/gtest.h>

#include "veskd/fakes_testing.h"

namespace veskd {
namespace {

std::vector<std::string> data(const EventFeed& feed, uint64_t& pos) {
  std::vector<EventFeed::Frame> frames;
  EXPECT_TRUE(feed.Read(pos, "", SIZE_MAX, frames));
  std::vector<std::string> out;
  for (const auto& f : frames) {
    const size_t at = f->find("data: ") + 6;
    out.push_back(f->substr(at, f->find('\n', at) - at));
  }
  return out;
}

TEST(ContestWatch, ReleasesAndCategoriesAsOffered) {
  auto puzzles = std::make_shared<testutil::FakePuzzles>();
  auto rules = std::make_shared<RulesSource>();
  RuleFiles files;
  files.release = {true, std::nullopt,
                   "1970-01-01T00:03:20Z web\n1970-01-01T00:03:50Z crypto 3\n"};
  rules->Update(files);
  EventFeed feed;
  auto watch = ContestWatch(rules, {puzzles}, feed);
  uint64_t pos = 0;

  // Before the provider has read its directory there is nothing to compare.
  watch(100);
  puzzles->inventory = {{"crypto", {1, 2, 3}}, {"web", {1}}};
  watch(150);  // the categories found first: crypto up to 2, web held back
  EXPECT_EQ(data(feed, pos), std::vector<std::string>{});
  watch(210);
  watch(210);
  watch(240);
  puzzles->inventory = {{"crypto", {1, 2, 3}}};
  watch(250);
  EXPECT_EQ(data(feed, pos), (std::vector<std::string>{
                                 R"({"Seq":1,"Time":210,"Kind":"release","Release":200})",
                                 R"({"Seq":2,"Time":210,"Kind":"category","Category":"web","Change":"added"})",
                                 R"({"Seq":3,"Time":240,"Kind":"release","Release":230})",
                                 R"({"Seq":4,"Time":240,"Kind":"category","Category":"crypto","Change":"replaced"})",
                                 R"({"Seq":5,"Time":250,"Kind":"category","Category":"web","Change":"withdrawn"})"}));
}

TEST(ShowingOf, OneValuePerVersionOfRevoked) {
  auto rules = std::make_shared<RulesSource>();
  auto showing = ShowingOf(rules);
  EXPECT_EQ(showing(), nullptr);
  RuleFiles files;
  files.revoked = {true, std::nullopt, "team1\nteam2 web 10\n"};
  rules->Update(files);
  const auto first = showing();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(showing(), first);
  EXPECT_EQ(first->RevokedTeams(), std::vector<std::string>{"team1"});
  EXPECT_TRUE(first->Hidden("team1", "web", 5));
  EXPECT_TRUE(first->Hidden("team2", "web", 10));
  EXPECT_FALSE(first->Struck("team1", "web", 5));
  EXPECT_TRUE(first->Struck("team2", "web", 10));
  EXPECT_FALSE(first->Hidden("team2", "web", 20));
  files.revoked.text = "team3\n";
  rules->Update(files);
  const auto second = showing();
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, first);
  EXPECT_EQ(second->RevokedTeams(), std::vector<std::string>{"team3"});
  files.revoked = {};
  rules->Update(files);
  EXPECT_EQ(showing(), nullptr);
}

}  // namespace
}  // namespace veskd
