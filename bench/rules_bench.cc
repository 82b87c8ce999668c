// The contest rules over generated rule files of up to 100,000 lines: reading
// a file (once per change of it), and what a request pays for them: the
// release rules applied to the inventories of 20 categories of 50 puzzles,
// and an answer's refusal check.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "veskd/board/rules.h"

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

}  // namespace

BENCHMARK_MAIN();
