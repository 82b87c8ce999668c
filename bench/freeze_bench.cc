// The frozen scoreboard and the standings feed over a contest of 500 teams
// and up to 100,000 awards in time order, four categories of 50 puzzles,
// frozen at three quarters of the log: building the frozen board (once per
// change of the state), one team's frozen document in each of its three
// ways, plain and gzip-encoded, and the feed (once per change of the state).
// A board built again with the same shown awards (an award made after the
// freeze) takes over the compressed texts of the one before.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "veskd/board/ctftime.h"
#include "veskd/board/frozen_board.h"

namespace {

constexpr int64_t kStart = 1700000000;

struct Contest {
  std::shared_ptr<const veskd::ExportPieces> pieces;
  platform::UnixTime freeze;
};

// team0001 has no award after the freeze, team0002 one award after it ahead
// of shown ones, every other team's later awards follow the shown ones.
Contest contest(int awards, bool gzip = false) {
  auto log = std::make_shared<veskd::PointsLogVersion>();
  auto names = std::make_shared<veskd::TeamNamesVersion>();
  const int64_t freeze = kStart + awards * 3 / 4;
  for (int i = 0; i < awards; ++i) {
    std::string team = fmt::format("team{:04}", i % 500);
    int64_t when = kStart + i;
    if (when > freeze && team == "team0001") team = "team0003";
    if (i == awards * 3 / 4 - 10) {
      team = "team0002";
      when = freeze + 1;
    }
    names->Names.try_emplace(team, fmt::format("Team <{}>", team));
    log->Add({when, team, fmt::format("cat{}", i % 4), int64_t{i % 50 + 1} * 10});
  }
  auto categories = std::make_shared<std::vector<veskd::Category>>();
  for (int c = 0; c < 4; ++c) {
    veskd::Category cat{fmt::format("cat{}", c), {}};
    for (int p = 1; p <= 50; ++p) cat.Puzzles.push_back(p * 10);
    categories->push_back(std::move(cat));
  }
  veskd::Inventories inventories{categories};
  auto snap = std::make_shared<veskd::StateSnapshot>();
  snap->Log = std::move(log);
  snap->Names = std::move(names);
  snap->Messages = std::make_shared<const std::string>("<p>Welcome</p>");
  return {veskd::ExportPieces::Build(std::move(snap), std::move(inventories), {}, nullptr,
                                     nullptr, gzip),
          {freeze, 0}};
}

void BM_FrozenBoardBuild(benchmark::State& st) {
  const Contest c = contest(static_cast<int>(st.range(0)));
  for (auto _ : st) {
    auto board = veskd::FrozenBoard::Build(c.pieces, c.freeze, {});
    benchmark::DoNotOptimize(board);
  }
}
BENCHMARK(BM_FrozenBoardBuild)->Arg(1000)->Arg(20000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// Arg 1: 0 a first build with gzip, 1 a build that follows one of the same
// freeze and shown awards.
void BM_FrozenBoardBuildGzip(benchmark::State& st) {
  const Contest c = contest(static_cast<int>(st.range(0)), true);
  auto first = veskd::FrozenBoard::Build(c.pieces, c.freeze, {}, true);
  const veskd::FrozenBoard* previous = st.range(1) ? first.get() : nullptr;
  for (auto _ : st) {
    auto board = veskd::FrozenBoard::Build(c.pieces, c.freeze, {}, true, previous);
    benchmark::DoNotOptimize(board);
  }
}
BENCHMARK(BM_FrozenBoardBuildGzip)
    ->ArgsProduct({{20000, 100000}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

// Arg 1: 1 no later award, 3 later awards after the shown ones, 2 one ahead.
void BM_FrozenTeam(benchmark::State& st) {
  const Contest c = contest(static_cast<int>(st.range(0)));
  auto board = veskd::FrozenBoard::Build(c.pieces, c.freeze, {});
  const std::string team = fmt::format("team{:04}", st.range(1));
  const std::string self = "Self";
  size_t bytes = 0;
  for (auto _ : st) {
    std::string json = board->ForTeam(team, &self);
    bytes = json.size();
    benchmark::DoNotOptimize(json);
  }
  st.counters["json_bytes"] = static_cast<double>(bytes);
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * bytes));
}
BENCHMARK(BM_FrozenTeam)
    ->ArgsProduct({{20000, 100000}, {1, 3, 2}})
    ->Unit(benchmark::kMicrosecond);

// As BM_FrozenTeam, gzip-encoded: the member's views, as /state sends them.
void BM_FrozenTeamGzip(benchmark::State& st) {
  const Contest c = contest(static_cast<int>(st.range(0)), true);
  auto board = veskd::FrozenBoard::Build(c.pieces, c.freeze, {}, true);
  const std::string team = fmt::format("team{:04}", st.range(1));
  const std::string self = "Self";
  size_t bytes = 0;
  for (auto _ : st) {
    veskd::ExportPieces::Views gz = board->Gzip(team, &self, {});
    bytes = gz.size;
    benchmark::DoNotOptimize(gz);
  }
  st.counters["gzip_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_FrozenTeamGzip)
    ->ArgsProduct({{20000, 100000}, {1, 3, 2}})
    ->Unit(benchmark::kMicrosecond);

void BM_CtftimeFeed(benchmark::State& st) {
  const Contest c = contest(static_cast<int>(st.range(0)));
  const veskd::StateSnapshot& snap = c.pieces->Snapshot();
  size_t bytes = 0;
  for (auto _ : st) {
    std::string json = veskd::CtftimeFeed(*snap.Log, *snap.Names, c.pieces->Inventory(), false);
    bytes = json.size();
    benchmark::DoNotOptimize(json);
  }
  st.counters["json_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_CtftimeFeed)->Arg(1000)->Arg(20000)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
