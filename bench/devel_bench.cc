// Development mode compiles on every request: these measure an inventory of
// a source tree of 10 categories of 10 puzzles, the compile behind one
// "puzzle.json", a whole board (inventory, then every puzzle.json), an answer
// check, and one run of a puzzle executable.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "platform/fs.h"
#include "platform/testing.h"
#include "veskd/content/transpiler.h"

namespace {

namespace stdfs = std::filesystem;

constexpr int kCategories = 10;
constexpr int kPuzzles = 10;

// Made once per process, removed at exit.
class BenchTree {
 public:
  BenchTree() {
    for (int c = 0; c < kCategories; ++c) {
      for (int p = 1; p <= kPuzzles; ++p) {
        stdfs::path d = dir_ / ("cat" + std::to_string(c)) / std::to_string(p * 10);
        stdfs::create_directories(d);
        std::ofstream(d / "puzzle.md")
            << "Author: Bench Author\nAnswer: answer " << p << "\nFile: data.txt\n"
            << "Hint: look closer\nSummary: puzzle " << p << "\n\n# Puzzle " << p << "\n\n"
            << "Some *Markdown* with a [link](https://example.invalid/) and a list:\n\n"
            << "- one\n- two\n- three\n\n| a | b |\n|---|---|\n| 1 | 2 |\n";
        std::ofstream(d / "data.txt") << "data";
      }
    }
    stdfs::path exe = dir_ / "gen" / "1" / "mkpuzzle";
    stdfs::create_directories(exe.parent_path());
    std::ofstream(exe) << "#!/bin/sh\necho '{\"Answers\":[\"x\"],\"Pre\":{\"Body\":\"<p>b</p>\"}}'\n";
    chmod(exe.c_str(), 0755);
  }
  platform::ViewPtr View() const {
    return platform::NewBasePathFs(platform::NewOsFs(), dir_.string());
  }

 private:
  platform::testing::TempDir tmp_;
  const stdfs::path dir_ = tmp_.Path();
};

const BenchTree& tree() {
  static BenchTree t;
  return t;
}

size_t readAll(platform::ReadSeekCloser& f) {
  char buf[8192];
  size_t total = 0;
  for (;;) {
    auto n = f.Read(buf, sizeof buf);
    if (!n || *n == 0) return total;
    total += *n;
  }
}

// Lists 11 categories: the ten Markdown ones and "gen", whose one puzzle is
// an executable (listing does not run it).
void BM_DevelInventory(benchmark::State& state) {
  auto provider = veskd::NewTranspilerProvider(tree().View());
  for (auto _ : state) {
    auto cats = provider->Inventory();
    if (cats->size() != kCategories + 1) state.SkipWithError("inventory incomplete");
    benchmark::DoNotOptimize(cats);
  }
}
BENCHMARK(BM_DevelInventory);

void BM_DevelCompilePuzzleJson(benchmark::State& state) {
  auto provider = veskd::NewTranspilerProvider(tree().View());
  int i = 0;
  for (auto _ : state) {
    auto f = provider->Open("cat" + std::to_string(i % kCategories), (i % kPuzzles + 1) * 10,
                            "puzzle.json");
    ++i;
    if (!f) {
      state.SkipWithError(f.error().Text().c_str());
      break;
    }
    benchmark::DoNotOptimize(readAll(*f->File));
  }
}
BENCHMARK(BM_DevelCompilePuzzleJson);

// What a client's board costs in development mode: one inventory, then every
// Markdown puzzle compiled once.
void BM_DevelInventoryAndCompileAll(benchmark::State& state) {
  auto provider = veskd::NewTranspilerProvider(tree().View());
  for (auto _ : state) {
    size_t bytes = 0;
    const auto inventory = provider->Inventory();
    for (const auto& cat : *inventory) {
      if (cat.Name == "gen") continue;
      for (int64_t points : cat.Puzzles) {
        auto f = provider->Open(cat.Name, points, "puzzle.json");
        if (!f) {
          state.SkipWithError(f.error().Text().c_str());
          return;
        }
        bytes += readAll(*f->File);
      }
    }
    benchmark::DoNotOptimize(bytes);
  }
  state.SetItemsProcessed(state.iterations() * kCategories * kPuzzles);
}
BENCHMARK(BM_DevelInventoryAndCompileAll)->Unit(benchmark::kMillisecond);

void BM_DevelCheckAnswer(benchmark::State& state) {
  auto provider = veskd::NewTranspilerProvider(tree().View());
  for (auto _ : state) {
    auto ok = provider->CheckAnswer("cat3", 50, "answer 5");
    if (!ok || !*ok) state.SkipWithError("answer not accepted");
  }
}
BENCHMARK(BM_DevelCheckAnswer);

// One puzzle executable run: start, capture, reap.
void BM_DevelCommandPuzzle(benchmark::State& state) {
  auto provider = veskd::NewTranspilerProvider(tree().View());
  for (auto _ : state) {
    auto f = provider->Open("gen", 1, "puzzle.json");
    if (!f) {
      state.SkipWithError(f.error().Text().c_str());
      break;
    }
    benchmark::DoNotOptimize(readAll(*f->File));
  }
}
BENCHMARK(BM_DevelCommandPuzzle)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
