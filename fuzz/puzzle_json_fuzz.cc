// The puzzle record's JSON form, read strictly and leniently. A record that
// reads is written out again, and that output must read strictly to the same
// record.
#include <cstdint>

#include "fuzz/fuzz.h"
#include "transpile/puzzle.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz::Text(data, size);
  transpile::Puzzle read[2];
  bool ok[2];
  int i = 0;
  for (auto mode : {transpile::JsonMode::kStrict, transpile::JsonMode::kLenient}) {
    transpile::Puzzle& p = read[i];
    ok[i++] = transpile::ReadPuzzleJson(text, mode, p).has_value();
    if (!ok[i - 1]) continue;
    std::string out = transpile::PuzzleJson(p);
    transpile::Puzzle again;
    FUZZ_CHECK(transpile::ReadPuzzleJson(out, transpile::JsonMode::kStrict, again).has_value());
    FUZZ_CHECK(again == p);
  }
  // Where both modes accept the text (no unknown keys, nothing after the
  // value), they read the same record.
  if (ok[0] && ok[1]) FUZZ_CHECK(read[0] == read[1]);
  return 0;
}
