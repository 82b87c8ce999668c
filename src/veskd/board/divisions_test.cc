// The "Divisions" member of every team's document on a generated contest,
// open and frozen (where a team with an own award after the freeze ahead of
// shown ones has keys of its own), with revoked teams among them: each key
// names the team the document's names say, in that team's division.
#include "veskd/board/divisions.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <random>

#include "veskd/board/export_testing.h"

namespace veskd {
namespace {

class DivisionsTest : public testutil::ExportTest {
 protected:
  void Rules(const std::string& divisions, const std::string& revoked) {
    RuleFiles files;
    files.divisions = {true, std::nullopt, divisions};
    files.revoked = {true, std::nullopt, revoked};
    rules->Update(files);
  }
  // Checks the member of `id`'s document; `division` is what each team
  // (by display name) is in.
  void Check(const std::string& id, const std::map<std::string, std::string>& division) {
    const std::string json = Shared(id);
    auto doc = nlohmann::json::parse(json);
    ASSERT_TRUE(doc.contains("Divisions")) << id;
    std::map<std::string, std::string> expected;
    for (const auto& [key, name] : doc["TeamNames"].items()) {
      auto d = division.find(name.get<std::string>());
      if (d != division.end()) expected[key] = d->second;
    }
    std::map<std::string, std::string> got;
    for (const auto& [key, name] : doc["Divisions"].items()) got[key] = name.get<std::string>();
    ASSERT_EQ(got, expected) << "team " << id;
  }

  std::shared_ptr<RulesSource> rules = std::make_shared<RulesSource>();
};

TEST_F(DivisionsTest, KeysFollowEachDocumentOpenAndFrozen) {
  std::mt19937 rng(11);
  constexpr int kTeams = 40;
  std::map<std::string, std::string> division;  // display name -> division
  std::string divisions, revoked;
  for (int t = 0; t < kTeams; ++t) {
    const std::string id = fmt::format("t{}", t);
    const std::string name = fmt::format("Team {}", t);
    Team(id, name + "\n");
    if (t % 5 == 4) continue;  // in none
    const std::string d = t % 2 ? "odd" : "even";
    divisions += fmt::format("{} {}\n", d, id);
    if (t % 7 != 3) division[name] = d;
    if (t % 7 == 3) revoked += id + "\n";
  }
  constexpr int64_t kBase = 1700000000;
  const int64_t freeze = kBase + 300;
  std::string log;
  for (int i = 0; i < 400; ++i) {
    // One award in 25 is written after the freeze, ahead of shown ones.
    const int64_t when = i % 25 == 5 && i < 250 ? freeze + 1 + i : kBase + i;
    log += fmt::format("{} t{} cat{} {}\n", when, rng() % kTeams, rng() % 3, rng() % 20 + 1);
  }
  Write("points.log", log);
  Serve({{"cat0", {1, 2, 3}}, {"cat1", {1, 2, 3}}, {"cat2", {1, 2, 3}}});
  server = NewVeskServer({}, nullptr, state, {puzzles}, rules);
  Rules(divisions, revoked);
  testutil::LogCapture quiet;
  for (int round = 0; round < 2; ++round) {
    for (int t = 0; t < kTeams; ++t) {
      const std::string id = fmt::format("t{}", t);
      // A revoked team's own document names it as "self".
      auto own = division;
      if (t % 7 == 3 && t % 5 != 4) own[fmt::format("Team {}", t)] = t % 2 ? "odd" : "even";
      Check(id, own);
    }
    Check("nobody", division);
    Write("freeze", platform::FormatRFC3339(platform::FromUnix(freeze)) + "\n");
    now = freeze + 1;
  }
}

}  // namespace
}  // namespace veskd
