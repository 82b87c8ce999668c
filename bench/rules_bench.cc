// The contest rules over generated rule files of up to 100,000 lines: reading
// a file (once per change of it), and what a request pays for them: the
// release rules applied to the inventories of 20 categories of 50 puzzles,
// an answer's refusal check, a team's "Divisions" member; and what a merge
// of one award pays for the board under "revoked" on a log of 100,000.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "veskd/board/divisions.h"
#include "veskd/board/rules.h"
#include "veskd/board/ruled_board.h"

namespace {

constexpr int64_t kStart = 1800000000;

// `lines` release lines, one puzzle each, spread over 1,000 categories (the
// first 20 of which the inventories hold) and over the hour from kStart.
std::string releaseFile(int lines) {
  std::string out;
  for (int i = 0; i < lines; ++i) {
    out += fmt::format("{} cat{} {}\n",
                       platform::FormatRFC3339(platform::FromUnix(kStart + i % 3600)), i % 1000,
                       (i / 1000 % 50 + 1) * 10);
  }
  return out;
}

veskd::Inventories inventories() {
  std::vector<veskd::Category> cats;
  for (int c = 0; c < 20; ++c) {
    veskd::Category cat{fmt::format("cat{}", c), {}};
    for (int p = 1; p <= 50; ++p) cat.Puzzles.push_back(p * 10);
    cats.push_back(std::move(cat));
  }
  return {std::make_shared<const std::vector<veskd::Category>>(std::move(cats))};
}

void BM_ReadRelease(benchmark::State& st) {
  const std::string text = releaseFile(static_cast<int>(st.range(0)));
  for (auto _ : st) {
    std::vector<std::string> notes;
    auto rules = veskd::ReleaseRules::Read(text, notes);
    benchmark::DoNotOptimize(rules);
  }
}
BENCHMARK(BM_ReadRelease)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

// Half an hour in, about half of the lines still hold their puzzles back.
void BM_OfferInventories(benchmark::State& st) {
  std::vector<std::string> notes;
  auto rules = std::make_shared<veskd::ContestRules>();
  rules->release = veskd::ReleaseRules::Read(releaseFile(static_cast<int>(st.range(0))), notes);
  const veskd::Offer offer{rules, {kStart + 1800, 0}};
  const veskd::Inventories inv = inventories();
  for (auto _ : st) {
    veskd::Inventories offered = inv;
    offer.Apply(offered);
    benchmark::DoNotOptimize(offered);
  }
}
BENCHMARK(BM_OfferInventories)->Arg(0)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_AnswerRefusal(benchmark::State& st) {
  std::vector<std::string> notes;
  auto rules = std::make_shared<veskd::ContestRules>();
  rules->release = veskd::ReleaseRules::Read(releaseFile(static_cast<int>(st.range(0))), notes);
  const veskd::Offer offer{rules, {kStart + 1800, 0}};
  const std::string team = "team0001", cat = "cat7";
  for (auto _ : st) {
    auto refused = offer.AnswerRefusal(team, cat, 250);
    benchmark::DoNotOptimize(refused);
  }
}
BENCHMARK(BM_AnswerRefusal)->Arg(1000)->Arg(100000);

// 100,000 team IDs, one a line in "revoked" and in "divisions" (ten of them).
std::string teamLines(int lines, bool divisions) {
  std::string out;
  for (int i = 0; i < lines; ++i) {
    if (divisions) out += fmt::format("division{} ", i % 10);
    out += fmt::format("team{:06}\n", i);
  }
  return out;
}

void BM_ReadRevoked(benchmark::State& st) {
  const std::string text = teamLines(static_cast<int>(st.range(0)), false);
  for (auto _ : st) {
    std::vector<std::string> notes;
    benchmark::DoNotOptimize(veskd::RevokedRules::Read(text, notes));
  }
}
BENCHMARK(BM_ReadRevoked)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_ReadDivisions(benchmark::State& st) {
  const std::string text = teamLines(static_cast<int>(st.range(0)), true);
  for (auto _ : st) {
    std::vector<std::string> notes;
    benchmark::DoNotOptimize(veskd::DivisionRules::Read(text, notes));
  }
}
BENCHMARK(BM_ReadDivisions)->Arg(100000)->Unit(benchmark::kMillisecond);

// A log of `awards` by 500 teams (team000000 to team000499).
std::shared_ptr<const veskd::ExportPieces> contest(int awards) {
  auto log = std::make_shared<veskd::PointsLogVersion>();
  auto names = std::make_shared<veskd::TeamNamesVersion>();
  for (int i = 0; i < awards; ++i) {
    const std::string team = fmt::format("team{:06}", i % 500);
    names->Names.try_emplace(team, "Team " + team);
    log->Add({kStart + i, team, fmt::format("cat{}", i % 20), int64_t{i / 500 % 50 + 1} * 10});
  }
  auto snap = std::make_shared<veskd::StateSnapshot>();
  snap->Log = std::move(log);
  snap->Names = std::move(names);
  snap->Messages = std::make_shared<const std::string>("");
  return veskd::ExportPieces::Build(std::move(snap), inventories(), {}, nullptr, nullptr, true);
}

void BM_DivisionsMember(benchmark::State& st) {
  std::vector<std::string> notes;
  std::shared_ptr<const veskd::DivisionRules> divisions =
      veskd::DivisionRules::Read(teamLines(100000, true), notes);
  auto pieces = contest(static_cast<int>(st.range(0)));
  veskd::DivisionsCache cache;
  const std::string team = "team000123";
  for (auto _ : st) {
    auto member = cache.Current(*pieces, divisions)->MemberFor(team, true);
    benchmark::DoNotOptimize(member);
  }
}
BENCHMARK(BM_DivisionsMember)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// One award merged into a log of 100,000 awards, under a "revoked" of
// 100,000 lines (10 of the log's 500 teams, every 50th, and team IDs with
// no award): the board extended, against one built afresh.
void BM_RuledBoardAfterOneAward(benchmark::State& st) {
  const bool extend = st.range(0) != 0;
  std::string lines;
  for (int i = 0; i < 100000; ++i) {
    lines += i < 10 ? fmt::format("team{:06}\n", i * 50) : fmt::format("gone{:06}\n", i);
  }
  std::vector<std::string> notes;
  std::shared_ptr<const veskd::RevokedRules> revoked = veskd::RevokedRules::Read(lines, notes);
  auto full = contest(100000);
  auto board = veskd::RuledBoard::Build(full, revoked, {}, nullptr);
  int64_t when = kStart + 100000;
  for (auto _ : st) {
    st.PauseTiming();
    auto log = full->Snapshot().Log->Extend(full->Snapshot().Log->Size());
    log->Add({when++, "team000007", "cat1", 10});  // not revoked
    auto snap = std::make_shared<veskd::StateSnapshot>(full->Snapshot());
    snap->Log = std::move(log);
    full = veskd::ExportPieces::Build(std::move(snap), full->Inventory(), {}, full.get(), nullptr,
                                      true);
    st.ResumeTiming();
    board = veskd::RuledBoard::Build(full, revoked, {}, extend ? board.get() : nullptr);
    benchmark::DoNotOptimize(board);
  }
}
BENCHMARK(BM_RuledBoardAfterOneAward)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
