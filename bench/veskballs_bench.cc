// The veskball provider's hot paths: Inventory, which every state export and
// every content request runs, an answer check (also against a long
// answers.txt), reading a large deflated attachment, a seek back inside it,
// and reading a central directory when a category is added.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/fs.h"
#include "platform/testing.h"
#include "platform/zip.h"
#include "veskd/content/veskballs.h"

namespace {

// A veskball directory made once by Python's zipfile: 20 categories of 10
// puzzles, each with a 4 MiB text-like attachment, and one archive of 5,000 entries.
class Fixture {
 public:
  Fixture() {
    std::filesystem::create_directory(dir_ + "/balls");
    const std::string script = R"(
import random, sys, zipfile
d = sys.argv[1]
rng = random.Random(3)
words = ['flag', 'cipher', 'veskball', 'team', 'points', '0x41', '\n']
blob = ' '.join(rng.choice(words) for _ in range(600000)).encode()[:4 << 20]
for c in range(20):
    with zipfile.ZipFile(f'{d}/balls/cat{c}.vb', 'w', zipfile.ZIP_DEFLATED) as z:
        z.writestr('puzzles.txt', ''.join(f'{p * 100}\n' for p in range(10, 0, -1)))
        z.writestr('answers.txt', ''.join(f'{p * 100} answer {p}\n' for p in range(1, 11)))
        for p in range(1, 11):
            z.writestr(f'content/{p * 100}/puzzle.json', '{"Body": "<p>puzzle</p>"}')
        z.writestr('content/100/attachment.bin', blob)
with zipfile.ZipFile(f'{d}/balls/big.vb', 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('puzzles.txt', ''.join(f'{p}\n' for p in range(1, 1001)))
    z.writestr('answers.txt', ''.join(f'{p % 1000 + 1} answer number {p}\n' for p in range(200000)))
with zipfile.ZipFile(f'{d}/many.zip', 'w', zipfile.ZIP_DEFLATED) as z:
    for i in range(5000):
        z.writestr(f'content/{i}/puzzle.json', 'x')
)";
    std::ofstream(dir_ + "/mk.py") << script;
    if (std::system(("python3 " + dir_ + "/mk.py " + dir_).c_str()) != 0) std::abort();
    provider_ = veskd::NewVeskballs(platform::NewBasePathFs(platform::NewOsFs(), dir_ + "/balls"));
    provider_->refresh();
  }
  veskd::Veskballs& provider() { return *provider_; }
  const std::string& dir() const { return dir_; }

 private:
  platform::testing::TempDir tmp_;
  const std::string dir_ = tmp_.Path();
  std::shared_ptr<veskd::Veskballs> provider_;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_Inventory(benchmark::State& state) {
  auto& v = fixture().provider();
  for (auto _ : state) benchmark::DoNotOptimize(v.Inventory());
}
BENCHMARK(BM_Inventory)->ThreadRange(1, 8)->UseRealTime();

void BM_CheckAnswer(benchmark::State& state) {
  auto& v = fixture().provider();
  for (auto _ : state) benchmark::DoNotOptimize(v.CheckAnswer("cat7", 1000, "answer 10"));
}
BENCHMARK(BM_CheckAnswer);

// A wrong answer to a category whose answers.txt holds 200,000 lines.
void BM_CheckWrongAnswerManyLines(benchmark::State& state) {
  auto& v = fixture().provider();
  for (auto _ : state) benchmark::DoNotOptimize(v.CheckAnswer("big", 7, "not it"));
}
BENCHMARK(BM_CheckWrongAnswerManyLines)->ThreadRange(1, 8)->UseRealTime();

// The whole attachment, read in the HTTP server's 64 KiB chunks.
void BM_ReadDeflatedAttachment(benchmark::State& state) {
  auto& v = fixture().provider();
  std::string buf(64 << 10, '\0');
  int64_t bytes = 0;
  for (auto _ : state) {
    auto f = v.Open("cat3", 100, "attachment.bin");
    for (;;) {
      auto r = f->File->Read(buf.data(), buf.size());
      if (!r || *r == 0) break;
      bytes += static_cast<int64_t>(*r);
    }
    (void)f->File->Close();
  }
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_ReadDeflatedAttachment)->ThreadRange(1, 8)->UseRealTime();

// Ranges out of order on one stream: the first 64 KiB, the last (inflating
// forward through the entry), then the first again (inflating anew from the start).
void BM_SeekBackInDeflated(benchmark::State& state) {
  auto& v = fixture().provider();
  std::string buf(64 << 10, '\0');
  for (auto _ : state) {
    auto f = v.Open("cat3", 100, "attachment.bin");
    (void)f->File->Read(buf.data(), buf.size());
    (void)f->File->Seek(-static_cast<int64_t>(buf.size()), platform::Whence::kEnd);
    (void)platform::ReadFull(*f->File, buf.data(), buf.size());
    (void)f->File->Seek(0, platform::Whence::kStart);
    benchmark::DoNotOptimize(platform::ReadFull(*f->File, buf.data(), buf.size()));
    (void)f->File->Close();
  }
}
BENCHMARK(BM_SeekBackInDeflated)->Unit(benchmark::kMillisecond);

void BM_ReadCentralDirectory(benchmark::State& state) {
  const std::string path = fixture().dir() + "/many.zip";
  for (auto _ : state) {
    std::shared_ptr<platform::File> f(std::move(platform::NewOsFs()->Open(path).value()));
    auto a = platform::ZipArchive::Open(f, f->Stat().value().size);
    benchmark::DoNotOptimize(a);
  }
  state.SetItemsProcessed(state.iterations() * 5000);
}
BENCHMARK(BM_ReadCentralDirectory)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
