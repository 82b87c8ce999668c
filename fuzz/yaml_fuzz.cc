// The YAML puzzle header.
#include <cstdint>

#include "fuzz/fuzz.h"
#include "transpile/source.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A fresh puzzle for each input, so no field carries over between runs.
  transpile::StaticPuzzle p;
  (void)transpile::yamlHeaderParser(fuzz::Text(data, size), p);
  return 0;
}
