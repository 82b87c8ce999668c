// The state export over an in-memory store: 500 teams, 20,000 awards, four
// categories of 50 puzzles. Measures the export and its JSON encoding, and the
// JSON string writer alone.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <unordered_map>

#include "platform/json.h"
#include "veskd/board/export.h"
#include "veskd/server.h"

namespace {

// Holds a whole contest in memory, so that no disk access enters the timings. The log and the
// names are fixed by the constructor, and the calls that would change them report success and
// discard their arguments, so every iteration sees the same state.
class MemoryState : public veskd::StateProvider {
 public:
  MemoryState(int teams, int awards) {
    for (int t = 0; t < teams; ++t) names_[fmt::format("team{:04}", t)] = fmt::format("Team <{}>", t);
    for (int i = 0; i < awards; ++i) {
      // Team, category and points all follow from i: with 500 teams, award 57 goes to team0057 for
      // cat1 at (57 % 50 + 1) * 10 = 80 points. As 500 is a multiple of both 4 and 50, award 557
      // repeats it with only a later time. Times rise with i, so the log is in time order.
      log_.push_back({1700000000 + i, fmt::format("team{:04}", i % teams),
                      fmt::format("cat{}", i % 4), int64_t{i % 50 + 1} * 10});
    }
  }
  platform::Status AwardPoints(const std::string&, const std::string&, int64_t) override { return {}; }
  void LogEvent(const std::string&) override {}
  void Maintain(platform::Duration) override {}
  std::string Messages() override { return "<p>Welcome</p>"; }
  award::List PointsLog() override { return log_; }
  platform::Status SetTeamName(const std::string&, const std::string&) override { return {}; }
  platform::Result<std::string> TeamName(const std::string& id) override {
    auto it = names_.find(id);
    if (it == names_.end()) return platform::Fail("Unregistered team ID: " + id);
    return it->second;
  }

 private:
  std::unordered_map<std::string, std::string> names_;
  award::List log_;
};

// Supplies an inventory and nothing else: every answer is wrong and every open fails.
class MemoryPuzzles : public veskd::PuzzleProvider {
 public:
  platform::Result<bool> CheckAnswer(const std::string&, int64_t, const std::string&) override {
    return false;
  }
  // Each call builds a separate list; the pieces benchmarks call it once, outside the timed loop.
  veskd::SharedInventory Inventory() override {
    auto cats = std::make_shared<std::vector<veskd::Category>>();
    for (int c = 0; c < 4; ++c) {
      veskd::Category cat{fmt::format("cat{}", c), {}};
      // Points run from 10 to 500 in the same four categories the awards use, so each award in
      // MemoryState names a listed puzzle. Change both together.
      for (int p = 1; p <= 50; ++p) cat.Puzzles.push_back(p * 10);
      cats->push_back(std::move(cat));
    }
    return cats;
  }
  void Maintain(platform::Duration) override {}
  platform::Result<veskd::OpenFile> Open(const std::string&, int64_t, const std::string&) override {
    return platform::Fail("no files");
  }
};

void BM_ExportState(benchmark::State& st) {
  auto state = std::make_shared<MemoryState>(500, static_cast<int>(st.range(0)));
  auto server = veskd::NewVeskServer({}, nullptr, state, {std::make_shared<MemoryPuzzles>()});
  size_t bytes = 0;
  for (auto _ : st) {
    // The handler is made inside the loop, so its cost counts along with the export and the
    // encoding.
    std::string json = server->NewHandler("", "team0001").ExportState().ToJSON();
    bytes = json.size();
    benchmark::DoNotOptimize(json);
  }
  st.counters["awards"] = static_cast<double>(st.range(0));
  st.counters["json_bytes"] = static_cast<double>(bytes);
  // The award count is the N to which Complexity(oN) fits the times.
  st.SetComplexityN(st.range(0));
}
BENCHMARK(BM_ExportState)->Arg(1000)->Arg(5000)->Arg(20000)->Complexity(benchmark::oN)
    ->Unit(benchmark::kMicrosecond);

// The pieces of one snapshot: what every change of the state costs once,
// without gzip (0) and with (1).
void BM_BuildPieces(benchmark::State& st) {
  MemoryState state(500, static_cast<int>(st.range(0)));
  auto snap = veskd::ReadSnapshot(state);
  veskd::Inventories inventories{MemoryPuzzles().Inventory()};
  for (auto _ : st) {
    // With no previous pieces passed, every iteration builds from nothing, unlike BM_AppendPieces.
    auto pieces = veskd::ExportPieces::Build(snap, inventories, {}, nullptr, nullptr, st.range(1));
    benchmark::DoNotOptimize(pieces);
  }
  st.SetComplexityN(st.range(0));
}
BENCHMARK(BM_BuildPieces)->ArgsProduct({{1000, 20000, 100000}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

// A merge of 10 awards into a log of N: the pieces built again from the
// previous ones, as after every merge (10,000 teams, so no team is new).
void BM_AppendPieces(benchmark::State& st) {
  MemoryState state(10000, static_cast<int>(st.range(0)));
  std::shared_ptr<const veskd::StateSnapshot> snap = veskd::ReadSnapshot(state);
  veskd::Inventories inventories{MemoryPuzzles().Inventory()};
  auto previous = veskd::ExportPieces::Build(snap, inventories, {}, nullptr, nullptr, st.range(1));
  // Runs on across iterations, so no two merged awards are alike: the first merge adds points 1 to
  // 10, the next 11 to 20. Their times lie after every award of MemoryState, which keeps the log
  // in order.
  int64_t merged = 0;
  for (auto _ : st) {
    st.PauseTiming();
    auto log = snap->Log->Extend(snap->Log->Size());
    for (int i = 0; i < 10; ++i, ++merged) {
      log->Add({1800000000 + merged, fmt::format("team{:04}", merged % 10000), "cat9", merged + 1});
    }
    // The snapshot is const, so a copy takes the longer log. It then becomes the base of the next
    // merge, so the log grows by 10 per iteration from its starting size.
    auto next = std::make_shared<veskd::StateSnapshot>(*snap);
    next->Log = std::move(log);
    snap = std::move(next);
    st.ResumeTiming();
    // The old pieces stay alive until Build returns, since the assignment releases them only
    // afterwards; the raw pointer is therefore valid throughout the call.
    previous = veskd::ExportPieces::Build(snap, inventories, {}, previous.get(), nullptr,
                                          st.range(1));
  }
}
BENCHMARK(BM_AppendPieces)->ArgsProduct({{20000, 100000}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

// One team's document joined from the shared pieces: what a request costs.
// As one string (0), as views (1), and gzip-encoded (2); 500 teams, or 10,000
// (10 awards each at 100,000).
void BM_TeamFromPieces(benchmark::State& st) {
  MemoryState state(static_cast<int>(st.range(2)), static_cast<int>(st.range(0)));
  auto pieces = veskd::ExportPieces::Build(veskd::ReadSnapshot(state),
                                           {MemoryPuzzles().Inventory()}, {}, nullptr, nullptr,
                                           true);
  // The name MemoryState gives team0001.
  const std::string self = "Team <1>";
  size_t bytes = 0, sent = 0;
  for (auto _ : st) {
    if (st.range(1) == 0) {
      std::string json = pieces->ForTeam("team0001", &self);
      bytes = sent = json.size();
      benchmark::DoNotOptimize(json);
    } else if (st.range(1) == 1) {
      auto views = veskd::ExportPieces::ForTeamViews(pieces, "team0001", &self);
      bytes = sent = views.size;
      benchmark::DoNotOptimize(views);
    } else {
      auto gz = veskd::ExportPieces::GzipForTeam(pieces, "team0001", &self);
      sent = gz.size;
      benchmark::DoNotOptimize(gz);
    }
  }
  st.counters["sent_bytes"] = static_cast<double>(sent);
  // The gzip case leaves bytes at zero, so it reports sent_bytes but no throughput.
  if (bytes) st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * bytes));
}
BENCHMARK(BM_TeamFromPieces)->ArgsProduct({{1000, 20000, 100000}, {0, 1, 2}, {500}})
    ->Args({100000, 0, 10000})->Args({100000, 1, 10000})->Args({100000, 2, 10000})
    ->Unit(benchmark::kMicrosecond);

void BM_JsonString(benchmark::State& st) {
  std::string text;
  // Mixes markup characters, a two-byte and a three-byte UTF-8 character with plain text, 41 bytes
  // a round and 4,100 in all. The space after each hex escape ends it; a hex digit there would be
  // read as part of the escape.
  for (int i = 0; i < 100; ++i) text += "Team <name> & caf\xc3\xa9 \xe2\x80\xa8 plain ascii text ";
  for (auto _ : st) {
    // A new string each time, because the writer appends; the cost of growing it is included.
    std::string out;
    platform::AppendJsonString(out, text);
    benchmark::DoNotOptimize(out);
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_JsonString);

}  // namespace

BENCHMARK_MAIN();
