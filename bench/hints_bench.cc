// What paid hints cost a request: the check of "hints.log" that every
// /state and standings feed makes (a stat while the file is unchanged), and
// a team's "Hints" member over 500 teams with 20,000 awards and N purchases
// (three hints each of the first N/3 teams), plain and from the shared
// entries; and reading a log of N lines, which happens once per change of
// the file.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <filesystem>
#include <unistd.h>

#include "platform/fs.h"
#include "veskd/board/hints_member.h"
#include "veskd/state/hint_log.h"

namespace {

std::string hintsLog(int purchases) {
  std::string out;
  for (int i = 0; i < purchases; ++i) {
    out += fmt::format("{} team{:04} cat{} {} {} {}\n", 1700000000 + i, i / 3, i % 4,
                       (i / 3 % 50 + 1) * 10, i % 3 + 1, 5);
  }
  return out;
}

std::shared_ptr<const veskd::ExportPieces> pieces() {
  auto log = std::make_shared<veskd::PointsLogVersion>();
  for (int i = 0; i < 20000; ++i) {
    log->Add(1700000000 + i, fmt::format("team{:04}", i % 500), fmt::format("cat{}", i % 4),
             int64_t{i % 50 + 1} * 10);
  }
  auto snap = std::make_shared<veskd::StateSnapshot>();
  snap->Log = log;
  snap->Names = std::make_shared<veskd::TeamNamesVersion>();
  snap->Messages = std::make_shared<const std::string>();
  std::vector<veskd::Category> cats;
  for (int c = 0; c < 4; ++c) {
    veskd::Category cat{fmt::format("cat{}", c), {}};
    for (int p = 1; p <= 50; ++p) cat.Puzzles.push_back(p * 10);
    cats.push_back(std::move(cat));
  }
  return veskd::ExportPieces::Build(
      snap, {std::make_shared<const std::vector<veskd::Category>>(std::move(cats))}, {}, nullptr);
}

void BM_HintLogUnchanged(benchmark::State& st) {
  const auto dir = std::filesystem::temp_directory_path() /
                   fmt::format("veskd-hints-bench-{}", ::getpid());
  std::filesystem::create_directories(dir);
  auto view = platform::NewBasePathFs(platform::NewOsFs(), dir.string());
  if (st.range(0) > 0) {
    (void)platform::WriteFile(*view, "hints.log", hintsLog(static_cast<int>(st.range(0))));
  }
  veskd::HintLog log(*view, "");
  // A file changed within the clock's last tick is read again at every call;
  // once the tick has passed, one reading settles it.
  usleep(50000);
  (void)log.Current();
  for (auto _ : st) benchmark::DoNotOptimize(log.Current());
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_HintLogUnchanged)->Arg(0)->Arg(1500);

void BM_HintsMember(benchmark::State& st) {
  const auto shared = pieces();
  const auto hints = veskd::HintsVersion::Read(hintsLog(static_cast<int>(st.range(0))));
  size_t bytes = 0;
  for (auto _ : st) {
    std::string member = veskd::HintsMember(*hints, "team0001", *shared, std::nullopt);
    bytes = member.size();
    benchmark::DoNotOptimize(member);
  }
  st.counters["member_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_HintsMember)->Arg(30)->Arg(1500)->Unit(benchmark::kMicrosecond);

// The same member from the entries shared by every team: what a request pays.
void BM_SharedHintsMember(benchmark::State& st) {
  const auto shared = pieces();
  const auto hints = veskd::HintsVersion::Read(hintsLog(static_cast<int>(st.range(0))));
  const auto entries = veskd::SharedHints::Build(hints, *shared, std::nullopt);
  for (auto _ : st) benchmark::DoNotOptimize(entries->MemberFor("team0001"));
}
BENCHMARK(BM_SharedHintsMember)->Arg(30)->Arg(1500)->Unit(benchmark::kMicrosecond);

void BM_ReadHintsLog(benchmark::State& st) {
  const std::string text = hintsLog(static_cast<int>(st.range(0)));
  for (auto _ : st) benchmark::DoNotOptimize(veskd::HintsVersion::Read(text));
}
BENCHMARK(BM_ReadHintsLog)->Arg(1500)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
