// What a per-team file costs over a plain one: the same bytes read in the
// HTTP server's 64 KiB chunks, straight and through the stream that puts a
// team's token in place of each marker. Files of 64 KiB and 10 MiB, of text
// (words, some capitalised with the marker's letters) or random bytes (as
// an executable's or a capture's), holding a marker every 64 KiB at a place
// that crosses a chunk's edge. Sources: bytes in memory (the copy and the
// search alone), and a file in the page cache (what the server reads for a
// stored veskball entry). The second argument is 0 for text, 1 for bytes.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <string>

#include "platform/fs.h"
#include "platform/testing.h"
#include "veskd/board/team_token.h"
#include "veskd/content/replacing_stream.h"

namespace {

std::string fileBytes(size_t size, bool binary) {
  std::mt19937_64 rng(5);
  std::string text;
  if (binary) {
    text.resize(size);
    for (char& c : text) c = static_cast<char>(rng());
  }
  const char* const words[] = {"flag", "The", "cipher", "Key", "team", "points", "0x41", "\n"};
  while (text.size() < size) {
    text += words[rng() % std::size(words)];
    text += ' ';
  }
  text.resize(size);
  const std::string marker(veskd::kTeamTokenMarker);
  for (size_t at = (64 << 10) - 7; at + marker.size() <= size; at += 64 << 10) {
    text.replace(at, marker.size(), marker);
  }
  return text;
}

using Bytes = std::shared_ptr<const std::string>;

std::unique_ptr<platform::ReadSeekCloser> memorySource(const Bytes& bytes) {
  return std::make_unique<platform::MemoryFile>(bytes);
}

// The bytes as a file on disk, written once per size and read while in the
// page cache.
class DiskFiles {
 public:
  std::unique_ptr<platform::ReadSeekCloser> Open(const Bytes& bytes) {
    const std::string path = dir_ / (std::to_string(bytes->size()) + "-" + std::to_string(bytes->at(0)));
    if (::access(path.c_str(), F_OK) != 0) std::ofstream(path, std::ios::binary) << *bytes;
    return std::move(platform::NewOsFs()->Open(path).value());
  }

 private:
  platform::testing::TempDir dir_;
};

DiskFiles& disk() {
  static DiskFiles d;
  return d;
}

std::unique_ptr<platform::ReadSeekCloser> diskSource(const Bytes& bytes) {
  return disk().Open(bytes);
}

template <auto source, bool replaced>
void BM_Read(benchmark::State& state) {
  const Bytes bytes = std::make_shared<const std::string>(
      fileBytes(static_cast<size_t>(state.range(0)), state.range(1) != 0));
  std::string buf(64 << 10, '\0');
  for (auto _ : state) {
    std::unique_ptr<platform::ReadSeekCloser> f = source(bytes);
    if constexpr (replaced) {
      f = std::move(veskd::NewReplacingStream(std::move(f), std::string(veskd::kTeamTokenMarker),
                                              "rbflhvbv7lhptell")
                        .value());
    }
    for (;;) {
      auto got = f->Read(buf.data(), buf.size());
      if (!got || *got == 0) break;
      benchmark::DoNotOptimize(buf.data());
    }
    (void)f->Close();
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

BENCHMARK_TEMPLATE(BM_Read, memorySource, false)->ArgsProduct({{64 << 10, 10 << 20}, {0, 1}});
BENCHMARK_TEMPLATE(BM_Read, memorySource, true)->ArgsProduct({{64 << 10, 10 << 20}, {0, 1}});
BENCHMARK_TEMPLATE(BM_Read, diskSource, false)->ArgsProduct({{64 << 10, 10 << 20}, {0, 1}});
BENCHMARK_TEMPLATE(BM_Read, diskSource, true)->ArgsProduct({{64 << 10, 10 << 20}, {0, 1}});

}  // namespace

BENCHMARK_MAIN();
