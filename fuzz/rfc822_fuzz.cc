// The Internet-message puzzle header ("name: value" lines).
#include <cstdint>

#include "fuzz/fuzz.h"
#include "transpile/source.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  transpile::StaticPuzzle p;
  (void)transpile::rfc822HeaderParser(fuzz::Text(data, size), p);
  return 0;
}
