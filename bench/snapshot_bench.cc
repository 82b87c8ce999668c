// What the store's snapshot of a generated contest costs: the time to read it
// from the state directory, the heap the store keeps for it afterwards, and
// the heap's peak while reading, each against the size of "points.log". The
// contest is laid out as bench/contest.py lays it out (team IDs "t00042",
// eight categories of 50 puzzles, one team file per team).
//
// Heap figures come from counting every operator new and delete of the
// process (over-aligned ones aside, which the store does not make); only the benchmark's own thread allocates while they are taken.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <new>
#include <random>
#include <set>
#include <string>
#include <tuple>

#include "platform/log.h"
#include "platform/testing.h"
#include "veskd/state/state.h"

namespace {

std::atomic<int64_t> liveBytes{0};
std::atomic<int64_t> peakBytes{0};

void counted(void* p) {
  if (!p) return;
  const int64_t now = liveBytes.fetch_add(static_cast<int64_t>(malloc_usable_size(p))) +
                      static_cast<int64_t>(malloc_usable_size(p));
  int64_t peak = peakBytes.load(std::memory_order_relaxed);
  while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
  }
}

void uncounted(void* p) {
  if (p) liveBytes.fetch_sub(static_cast<int64_t>(malloc_usable_size(p)));
}

}  // namespace

[[gnu::noinline]] void* operator new(size_t n) {
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  counted(p);
  return p;
}
void* operator new[](size_t n) { return operator new(n); }
// Not inlined, so the compiler does not take the free() below for a mismatch
// at the call sites of new.
[[gnu::noinline]] void operator delete(void* p) noexcept {
  uncounted(p);
  std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, size_t) noexcept { operator delete(p); }
void operator delete[](void* p, size_t) noexcept { operator delete(p); }

namespace {

constexpr int kCategories = 8;
constexpr int kPuzzles = 50;

// A laid-out state directory with `teams` registered teams and `awards`
// distinct awards, removed with the benchmark.
class Contest {
 public:
  Contest(int teams, int awards) {
    for (const char* d : {"points.tmp", "points.new", "teams"}) {
      std::filesystem::create_directory(dir_ + "/" + d);
    }
    std::ofstream ids(dir_ + "/teamids.txt");
    for (int t = 0; t < teams; ++t) {
      const std::string id = fmt::format("t{:05}", t);
      ids << id << "\n";
      std::ofstream(dir_ + "/teams/" + id) << "Team " << t << " <red>\n";
    }
    std::mt19937 rng(11);
    std::set<std::tuple<int, int, int>> seen;
    std::ofstream log(dir_ + "/points.log");
    const int64_t start = 1766000000;
    for (int i = 0; i < awards;) {
      const int t = static_cast<int>(rng() % teams), c = static_cast<int>(rng() % kCategories),
                p = static_cast<int>(rng() % kPuzzles);
      if (!seen.emplace(t, c, p).second) continue;
      log << start + i << fmt::format(" t{:05} cat{} ", t, c) << (p + 1) * 10 << "\n";
      ++i;
    }
    log.close();
    std::ofstream(dir_ + "/messages.html") << "<p>Welcome</p>\n";
    std::ofstream(dir_ + "/initialized") << "initialized\n";
    std::ofstream(dir_ + "/enabled") << "enabled\n";
    logBytes_ = static_cast<int64_t>(std::filesystem::file_size(dir_ + "/points.log"));
  }
  const std::string& Dir() const { return dir_; }
  int64_t LogBytes() const { return logBytes_; }

 private:
  platform::testing::TempDir tmp_;
  const std::string dir_ = tmp_.Path();
  int64_t logBytes_ = 0;
};

const Contest& contestOf(int teams, int awards) {
  static std::map<std::pair<int, int>, std::unique_ptr<Contest>> made;
  auto& c = made[{teams, awards}];
  if (!c) c = std::make_unique<Contest>(teams, awards);
  return *c;
}

// The points log's lines go to the log once per version; here, nowhere.
class Quiet {
 public:
  Quiet() : fd_(::open("/dev/null", O_WRONLY | O_CLOEXEC)), old_(platform::SetLogFd(fd_)) {}
  ~Quiet() {
    platform::SetLogFd(old_);
    ::close(fd_);
  }

 private:
  int fd_;
  int old_;
};

std::shared_ptr<veskd::State> openStore(const Contest& c) {
  return veskd::NewState(platform::NewBasePathFs(platform::NewOsFs(), c.Dir()));
}

// The first snapshot of a store: everything read from the files.
void BM_SnapshotRead(benchmark::State& bs) {
  const Contest& c = contestOf(static_cast<int>(bs.range(0)), static_cast<int>(bs.range(1)));
  Quiet quiet;
  int64_t held = 0, peak = 0;
  for (auto _ : bs) {
    bs.PauseTiming();
    auto state = openStore(c);
    const int64_t before = liveBytes.load();
    peakBytes.store(before);
    bs.ResumeTiming();
    auto snap = state->Snapshot();
    bs.PauseTiming();
    held = liveBytes.load() - before;
    peak = peakBytes.load() - before;
    if (snap->Log->Size() != static_cast<size_t>(bs.range(1))) bs.SkipWithError("awards lost");
    snap.reset();
    state.reset();
    bs.ResumeTiming();
  }
  const double log = static_cast<double>(c.LogBytes());
  bs.counters["log_bytes"] = log;
  bs.counters["held_bytes"] = static_cast<double>(held);
  bs.counters["held_x_log"] = static_cast<double>(held) / log;
  bs.counters["peak_x_log"] = static_cast<double>(peak) / log;
}
BENCHMARK(BM_SnapshotRead)
    ->Args({500, 20000})
    ->Args({10000, 100000})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// The snapshot after an append of a merge's worth of awards (new teams among
// them) to a store that holds the whole log: what the store keeps for the
// appended bytes, and the time to read them.
void BM_SnapshotAppend(benchmark::State& bs) {
  const Contest& c = contestOf(static_cast<int>(bs.range(0)), static_cast<int>(bs.range(1)));
  Quiet quiet;
  constexpr int kAppended = 64;
  int64_t held = 0, peak = 0, appended = 0;
  int round = 0;
  for (auto _ : bs) {
    bs.PauseTiming();
    const std::string copy = c.Dir() + "-append";
    std::filesystem::remove_all(copy);
    std::filesystem::copy(c.Dir(), copy, std::filesystem::copy_options::recursive);
    auto state = veskd::NewState(platform::NewBasePathFs(platform::NewOsFs(), copy));
    auto first = state->Snapshot();
    std::string lines;
    for (int i = 0; i < kAppended; ++i) {
      lines += fmt::format("{} n{:05} cat{} {}\n", 1767000000 + i, round * kAppended + i, i % 8, 10);
    }
    ++round;
    {
      std::ofstream(copy + "/points.log", std::ios::app) << lines;
    }
    const int64_t before = liveBytes.load();
    peakBytes.store(before);
    bs.ResumeTiming();
    auto next = state->Snapshot();
    bs.PauseTiming();
    peak = peakBytes.load() - before;
    first.reset();  // what the store keeps once the older snapshot is let go
    held = liveBytes.load() - before;
    appended = static_cast<int64_t>(lines.size());
    if (next->Log->Size() != static_cast<size_t>(bs.range(1) + kAppended)) {
      bs.SkipWithError("append not read");
    }
    next.reset();
    state.reset();
    std::filesystem::remove_all(copy);
    bs.ResumeTiming();
  }
  bs.counters["appended_bytes"] = static_cast<double>(appended);
  bs.counters["held_bytes"] = static_cast<double>(held);
  bs.counters["peak_bytes"] = static_cast<double>(peak);
}
BENCHMARK(BM_SnapshotAppend)
    ->Args({500, 20000})
    ->Args({10000, 100000})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
