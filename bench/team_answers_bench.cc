// What judging an answer to a per-team puzzle costs as the contest grows:
// the team's own answer, a plainly wrong one and another team's, with 100
// to 10,000 issued team IDs. The index from token to team is built before
// the timing starts (once per puzzle and version of "teamids.txt"), and
// what it costs to build is measured apart.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <string>

#include "platform/fs.h"
#include "platform/testing.h"
#include "veskd/board/team_answers.h"
#include "veskd/board/team_token.h"

namespace {

const std::string kSecret(32, 's');
const std::string kTemplate = "flag{VESKTEAMTOKEN___}";

std::string teamID(int i) { return fmt::format("team{:05d}", i); }

struct Contest {
  explicit Contest(int teams) {
    std::string ids;
    for (int i = 0; i < teams; ++i) ids += teamID(i) + "\n";
    dir.Write("teamids.txt", ids);
  }
  platform::testing::TempDir dir;
  platform::ViewPtr view = platform::NewBasePathFs(platform::NewOsFs(), dir.Path());
};

// 0: the team's own answer, 1: plainly wrong, 2: another registered team's.
void BM_Judge(benchmark::State& st) {
  const int teams = static_cast<int>(st.range(0));
  Contest contest(teams);
  veskd::TeamAnswers answers(kSecret, contest.view);
  const std::string me = teamID(0), other = teamID(teams - 1);
  const std::string own = "flag{" + veskd::TeamToken(kSecret, me, "web", 100) + "}";
  const std::string theirs = "flag{" + veskd::TeamToken(kSecret, other, "web", 100) + "}";
  const std::string sent[] = {own, "flag{abcdefghijklmnopqrstuvwxyz}", theirs};
  const std::string& answer = sent[st.range(1)];
  auto judge = [](const std::string& t) -> platform::Result<bool> { return t == kTemplate; };
  auto registered = [](const std::string&) { return true; };
  // Builds the index.
  benchmark::DoNotOptimize(answers.Judge(me, "web", 100, theirs, judge, registered));
  for (auto _ : st) {
    auto v = answers.Judge(me, "web", 100, answer, judge, registered);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_Judge)->ArgsProduct({{100, 1000, 10000}, {0, 1, 2}});

// The first answer after a change of "teamids.txt": the index built anew.
void BM_BuildIndex(benchmark::State& st) {
  const int teams = static_cast<int>(st.range(0));
  Contest contest(teams);
  auto judge = [](const std::string& t) -> platform::Result<bool> { return t == kTemplate; };
  auto registered = [](const std::string&) { return true; };
  for (auto _ : st) {
    veskd::TeamAnswers answers(kSecret, contest.view);
    benchmark::DoNotOptimize(answers.Judge(teamID(0), "web", 100, "flag{abcdefghijklmnop}", judge,
                                           registered));
  }
}
BENCHMARK(BM_BuildIndex)->Arg(100)->Arg(1000)->Arg(10000);

}  // namespace

BENCHMARK_MAIN();
