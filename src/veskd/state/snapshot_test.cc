// Versions of the points log that share their storage: a later version never
// changes what an earlier one holds, and every version reads as the plain
// list of its awards.
#include "veskd/state/snapshot.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <tuple>

namespace veskd {
namespace {

award::T A(int64_t when, const std::string& team, const std::string& cat, int64_t points) {
  return {when, team, cat, points};
}

TEST(PointsLogVersion, AppendsLeaveEarlierVersionsAsTheyWere) {
  auto first = std::make_shared<PointsLogVersion>();
  first->Add(A(1, "a", "web", 20));
  auto second = first->Extend(1);
  // Enough awards to fill more than one chunk of the shared storage.
  for (int i = 0; i < 5000; ++i) second->Add(A(2 + i, "t" + std::to_string(i % 7), "web", 30 + i));
  second->Add(A(9, "b", "misc", 5));

  EXPECT_EQ(first->Size(), 1u);
  EXPECT_EQ(first->Maximum("web"), 20);
  EXPECT_EQ(first->Maximum("misc"), 0);
  EXPECT_FALSE(first->Holds(A(0, "b", "misc", 5)));
  EXPECT_EQ(first->Teams(), std::vector<std::string>{"a"});

  EXPECT_EQ(second->Size(), 5002u);
  EXPECT_EQ((*second)[5001].String(), "9 b misc 5");
  EXPECT_EQ(second->Maximum("web"), 5029);
  EXPECT_TRUE(second->Holds(A(0, "b", "misc", 5)));
  EXPECT_TRUE(second->Holds(A(0, "a", "web", 20)));
  EXPECT_EQ(second->Teams().size(), 9u);

  // Branching off an older version, or dropping awards, copies.
  auto branch = first->Extend(1);
  branch->Add(A(3, "c", "web", 99));
  EXPECT_EQ(branch->Maximum("web"), 99);
  EXPECT_EQ(second->Maximum("web"), 5029);
  EXPECT_FALSE(second->Holds(A(0, "c", "web", 99)));
  auto cut = second->Extend(1);
  EXPECT_EQ(cut->Size(), 1u);
  EXPECT_FALSE(cut->Holds(A(0, "b", "misc", 5)));
  EXPECT_EQ(cut->Awards()[0].String(), "1 a web 20");
}

// The awards of one version as a plain list.
struct PlainLog {
  award::List awards;
};

// `v` against its plain list; the tables are worked out from the list.
void expectSame(const PointsLogVersion& v, const PlainLog& want, std::mt19937& rng,
                const std::vector<std::string>& teams, const std::vector<std::string>& categories) {
  ASSERT_EQ(v.Size(), want.awards.size());
  std::set<std::tuple<std::string, std::string, int64_t>> held;
  std::map<std::string, int64_t> maximum;
  std::vector<std::string> order;
  std::set<std::string> seen;
  for (size_t i = 0; i < v.Size(); ++i) {
    const award::T& a = want.awards[i];
    ASSERT_EQ(v[i].When, a.When) << i;
    ASSERT_EQ(v[i].TeamID, a.TeamID) << i;
    ASSERT_EQ(v[i].Category, a.Category) << i;
    ASSERT_EQ(v[i].Points, a.Points) << i;
    held.emplace(a.TeamID, a.Category, a.Points);
    maximum[a.Category] = std::max(maximum[a.Category], a.Points);
    if (seen.insert(a.TeamID).second) order.push_back(a.TeamID);
  }
  for (const std::string& c : categories) EXPECT_EQ(v.Maximum(c), maximum[c]) << c;
  EXPECT_EQ(v.Maximum("no such category"), 0);
  EXPECT_EQ(v.Teams(), order);
  const size_t skip = order.empty() ? 0 : rng() % order.size();
  EXPECT_EQ(v.Teams(skip), std::vector<std::string>(order.begin() + static_cast<long>(skip), order.end()));
  for (int probe = 0; probe < 200; ++probe) {
    const award::T a{0, teams[rng() % teams.size()], categories[rng() % categories.size()],
                     static_cast<int64_t>(rng() % 8)};
    EXPECT_EQ(v.Holds(a), held.count({a.TeamID, a.Category, a.Points}) > 0) << a.String();
  }
}

// Versions built by appends, cuts, branches off older versions and two
// appends to one version, across several chunks of records and of texts,
// against plain lists: every version, old or new, reads as its list does.
TEST(PointsLogVersion, AgreesWithAPlainListOnGeneratedLogs) {
  std::mt19937 rng(20261220);
  std::vector<std::string> teams, categories;
  for (int t = 0; t < 1500; ++t) {
    // Long IDs as well as short ones: texts held outside the string itself.
    teams.push_back(t % 3 ? fmt::format("t{}", t) : fmt::format("a-rather-long-team-id-{:06}", t));
  }
  for (int c = 0; c < 9; ++c) categories.push_back(fmt::format("cat{}", c));
  categories.push_back("t7");  // a category that is also a team ID
  auto randomAward = [&](int64_t when) {
    return award::T{when, teams[rng() % teams.size()], categories[rng() % categories.size()],
                    static_cast<int64_t>(rng() % 8) - 1};
  };

  std::vector<std::pair<std::shared_ptr<PointsLogVersion>, PlainLog>> kept;
  auto tip = std::make_shared<PointsLogVersion>();
  PlainLog plain;
  int64_t when = 0;
  for (int step = 0; step < 40; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    const unsigned action = rng() % 6;
    if (action == 0 && plain.awards.size() > 0) {  // cut
      const size_t keep = rng() % plain.awards.size();
      tip = tip->Extend(keep);
      plain.awards.resize(keep);
    } else if (action == 1 && !kept.empty()) {  // branch off an older version
      const auto& [older, olderPlain] = kept[rng() % kept.size()];
      tip = older->Extend(older->Size());
      plain = olderPlain;
    } else if (action == 2) {  // two appends to one version
      auto other = tip->Extend(tip->Size());
      tip = tip->Extend(tip->Size());
      PlainLog otherPlain = plain;
      const award::T a = randomAward(++when);
      other->Add(a);
      otherPlain.awards.push_back(a);
      kept.emplace_back(other, otherPlain);
    } else {
      tip = tip->Extend(tip->Size());
    }
    for (int n = static_cast<int>(rng() % 1200); n > 0; --n) {
      const award::T a = randomAward(++when);
      tip->Add(a);
      plain.awards.push_back(a);
    }
    kept.emplace_back(tip, plain);
    // The new version and an older one at each step; every one at the end.
    for (size_t k : {kept.size() - 1, rng() % kept.size()}) {
      expectSame(*kept[k].first, kept[k].second, rng, teams, categories);
      if (HasFatalFailure()) return;
    }
  }
  for (const auto& [v, p] : kept) {
    expectSame(*v, p, rng, teams, categories);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace veskd
