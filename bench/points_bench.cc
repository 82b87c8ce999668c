// The points pipeline's hot paths: reading the points log (every state export
// and every duplicate check does), queueing and merging awards, and a refresh
// with nothing to merge. BM_ReadAndSplit is the floor PointsLog is judged by.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/lines.h"
#include "platform/log.h"
#include "platform/testing.h"
#include "veskd/state/state.h"
#include "veskd/state/state_testing.h"

namespace {

using platform::testing::TempDir;
using veskd::StateTesting;

// Sends the log to a file for the benchmark's lifetime; Rewind keeps it small.
class LogToFile {
 public:
  explicit LogToFile(const std::string& path)
      : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)),
        old_(platform::SetLogFd(fd_)) {}
  ~LogToFile() {
    platform::SetLogFd(old_);
    ::close(fd_);
  }
  void Rewind() {
    (void)::ftruncate(fd_, 0);
    ::lseek(fd_, 0, SEEK_SET);
  }

 private:
  int fd_;
  int old_;
};

constexpr int kAwards = 20000;

// An initialized store with a registered team "t" and `awards` awards in its
// points log, spread over a few categories as a contest's would be.
std::shared_ptr<veskd::State> seededState(const TempDir& dir, int awards) {
  auto state = veskd::NewState(platform::NewBasePathFs(platform::NewOsFs(), dir.Path()));
  StateTesting::Refresh(*state);
  std::ofstream(dir.Path() + "/teamids.txt", std::ios::app) << "t\n";
  (void)state->SetTeamName("t", "bench");
  std::ofstream log(dir.Path() + "/points.log", std::ios::trunc);
  for (int i = 0; i < awards; ++i) {
    log << 1577836800 + i << " team" << i % 100 << " category" << i % 12 << " " << (i / 1200 + 1) * 100
        << "\n";
  }
  return state;
}

void BM_PointsLog(benchmark::State& bs) {
  TempDir dir;
  LogToFile logFile(dir.Path() + "/bench.log");
  auto state = seededState(dir, kAwards);
  for (auto _ : bs) {
    auto list = state->PointsLog();
    benchmark::DoNotOptimize(list.data());
    bs.PauseTiming();
    logFile.Rewind();
    bs.ResumeTiming();
  }
  bs.SetItemsProcessed(bs.iterations() * kAwards);
}
BENCHMARK(BM_PointsLog)->Unit(benchmark::kMillisecond);

// Reads the same file through the same view and line reader and splits every
// line into its four fields, with no parsing and no logging.
void BM_ReadAndSplit(benchmark::State& bs) {
  TempDir dir;
  LogToFile quiet("/dev/null");
  auto state = seededState(dir, kAwards);
  for (auto _ : bs) {
    auto f = state->Open("points.log");
    platform::LineReader lines(**f);
    size_t fields = 0;
    while (auto line = lines.Next()) {
      std::string_view rest = *line;
      for (size_t sp; (sp = rest.find(' ')) != rest.npos; rest.remove_prefix(sp + 1)) ++fields;
      ++fields;
    }
    (void)(*f)->Close();
    benchmark::DoNotOptimize(fields);
  }
  bs.SetItemsProcessed(bs.iterations() * kAwards);
}
BENCHMARK(BM_ReadAndSplit)->Unit(benchmark::kMillisecond);

// Awards as request threads do, with the maintenance loop merging behind
// them; the clock stops once the last award is in the points log. The
// argument is the number of awards already in the log.
void BM_AwardAndMerge(benchmark::State& bs) {
  TempDir dir;
  LogToFile quiet("/dev/null");
  auto state = seededState(dir, static_cast<int>(bs.range(0)));
  int64_t points = 0;
  {
    StateTesting::Loop loop(*state, std::chrono::hours(1));
    for (auto _ : bs) {
      if (!state->AwardPoints("t", "bench", ++points)) bs.SkipWithError("award refused");
    }
    while (!std::filesystem::is_empty(dir.Path() + "/points.new")) {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  }
  bs.SetItemsProcessed(bs.iterations());
}
BENCHMARK(BM_AwardAndMerge)->Arg(0)->Arg(1000)->Iterations(500)->UseRealTime();

// One refresh of an initialized, enabled store with an empty queue.
void BM_RefreshEmptyQueue(benchmark::State& bs) {
  TempDir dir;
  LogToFile quiet("/dev/null");
  auto state = seededState(dir, kAwards);
  for (auto _ : bs) StateTesting::Refresh(*state);
}
BENCHMARK(BM_RefreshEmptyQueue)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
