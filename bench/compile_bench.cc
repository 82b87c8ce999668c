// Compiling one Markdown puzzle from its directory, as the development
// provider does on every request: read and parse the source, render the body,
// build the record and hash its answers, with the source unchanged (kept
// from the last read) and with it changed before every read. Rendering alone,
// and writing and reading the record's JSON form, show where the time goes;
// rendering bodies whose cost grows with the square of their quotation marks
// or table columns shows why such bodies are refused.

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "platform/fs.h"
#include "platform/testing.h"
#include "transpile/markdown.h"
#include "transpile/puzzle.h"
#include "transpile/source.h"

namespace {

const char kHeader[] =
    "Author: Ann Example\n"
    "Author: Bob Example\n"
    "Answer: the quick brown fox\n"
    "Answer: 0042\n"
    "File: capture.pcap\n"
    "File: src/notes.txt notes.txt hidden\n"
    "Hint: look at the second stream\n"
    "Summary: find the fox in the capture\n"
    "\n";

// About 2 KB of the Markdown authors write: headings with ids, emphasis,
// lists, a table, code, links and a definition list.
std::string body() {
  std::string b =
      "# Lost in the Capture {#intro}\n"
      "\n"
      "Our analyst left a *packet capture* and a note behind. Somewhere in the\n"
      "traffic a \"friendly\" host talks to a server it should not -- find out\n"
      "what it says. About 1/2 of the streams are noise; the rest is **signal**.\n"
      "\n"
      "## What you get\n"
      "\n"
      "- `capture.pcap`: twelve minutes of traffic from the lab network\n"
      "- the analyst's notes, if you can find them\n"
      "- a table of the hosts that were up at the time\n"
      "\n"
      "| Host | Address | Role |\n"
      "|------|---------|------|\n"
      "| alpha | 10.0.0.2 | file server |\n"
      "| bravo | 10.0.0.3 | workstation |\n"
      "| charlie | 10.0.0.9 | printer (really?) |\n"
      "\n"
      "## Hints for beginners\n"
      "\n"
      "1. Open the capture in your favourite analyser.\n"
      "2. Follow each stream; ~~all~~ most of them are harmless.\n"
      "3. Decode what looks like base64:\n"
      "\n"
      "```sh\n"
      "echo 'dGhlIHF1aWNrIGJyb3duIGZveA==' | base64 -d\n"
      "```\n"
      "\n"
      "Protocol\n"
      ": the set of rules two hosts agree on\n"
      "\n"
      "Stream\n"
      ": one conversation between two ports\n"
      "\n"
      "See www.example.com for a refresher, or write to help@example.com.\\\n"
      "The answer is a phrase of four words, all in lower case.\n"
      "\n";
  while (b.size() < 2048) {
    b += "Some traffic looks *important* but isn't; other traffic is dull and matters. "
         "Keep notes as you go --- the details add up.\n";
  }
  return b;
}

class PuzzleDir {
 public:
  PuzzleDir() {
    auto os = platform::NewOsFs();
    (void)platform::WriteFile(*os, path_ + "/puzzle.md", kHeader + body());
    (void)platform::WriteFile(*os, path_ + "/capture.pcap", std::string(4096, 'x'));
    (void)os->Mkdir(path_ + "/src", 0755);
    (void)platform::WriteFile(*os, path_ + "/src/notes.txt", "notes\n");
    view_ = platform::NewBasePathFs(os, path_);
  }
  const platform::View& View() const { return *view_; }
  // Gives the source a new modification time, so that it reads as changed.
  void Touch() {
    const auto file = path_ + "/puzzle.md";
    std::filesystem::last_write_time(
        file, std::filesystem::last_write_time(file) + std::chrono::nanoseconds(1000));
  }

 private:
  platform::testing::TempDir tmp_;
  const std::string path_ = tmp_.Path();
  platform::ViewPtr view_;
};

void BM_CompileMarkdownPuzzle(benchmark::State& state) {
  PuzzleDir dir;
  const bool changed = state.range(0) != 0;
  for (auto _ : state) {
    if (changed) dir.Touch();
    auto src = transpile::ReadStaticPuzzle(dir.View());
    if (!src) {
      state.SkipWithError(src.error().Text().c_str());
      break;
    }
    transpile::Puzzle p = transpile::CompileStaticPuzzle(src->Static, std::move(src->Body));
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_CompileMarkdownPuzzle)->ArgName("changed")->Arg(0)->Arg(1);

void BM_RenderBody(benchmark::State& state) {
  const std::string b = body();
  for (auto _ : state) benchmark::DoNotOptimize(transpile::RenderMarkdown(b));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(b.size()));
}
BENCHMARK(BM_RenderBody);

// A body of `n` bytes: quotation marks that find no partner (0), or a table
// header and delimiter row of n/4 columns (1).
void BM_RenderQuadratic(benchmark::State& state) {
  const auto n = static_cast<size_t>(state.range(1));
  std::string b;
  if (state.range(0) == 0) {
    while (b.size() < n) b += "'\"";
  } else {
    std::string header, rule;
    for (size_t i = 0; i < n / 4; ++i) header += "|a", rule += "|-";
    b = header + "|\n" + rule + "|\n";
  }
  for (auto _ : state) benchmark::DoNotOptimize(transpile::RenderMarkdown(b));
  state.counters["refused"] = transpile::CheckMarkdownCost(b) ? 0 : 1;
}
BENCHMARK(BM_RenderQuadratic)
    ->ArgNames({"table", "bytes"})
    ->ArgsProduct({{0, 1}, {12500, 25000, 50000}})
    ->Unit(benchmark::kMillisecond);

// The compiled record of the puzzle above, for the JSON benchmarks.
transpile::Puzzle compiledPuzzle() {
  PuzzleDir dir;
  auto src = transpile::ReadStaticPuzzle(dir.View());
  if (!src) return {};
  return transpile::CompileStaticPuzzle(src->Static, std::move(src->Body));
}

void BM_WritePuzzleJson(benchmark::State& state) {
  const transpile::Puzzle p = compiledPuzzle();
  size_t bytes = 0;
  for (auto _ : state) {
    std::string json = transpile::PuzzleJson(p);
    bytes += json.size();
    benchmark::DoNotOptimize(json);
  }
  state.SetBytesProcessed(int64_t(bytes));
}
BENCHMARK(BM_WritePuzzleJson);

void BM_ReadPuzzleJsonStrict(benchmark::State& state) {
  const std::string json = transpile::PuzzleJson(compiledPuzzle());
  for (auto _ : state) {
    transpile::Puzzle p;
    benchmark::DoNotOptimize(transpile::ReadPuzzleJson(json, transpile::JsonMode::kStrict, p));
    benchmark::DoNotOptimize(p);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(json.size()));
}
BENCHMARK(BM_ReadPuzzleJsonStrict);

}  // namespace

BENCHMARK_MAIN();
