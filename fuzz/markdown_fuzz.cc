// Puzzle bodies: Markdown rendered to HTML.
#include <cstdint>

#include "fuzz/fuzz.h"
#include "transpile/markdown.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)transpile::RenderMarkdown(fuzz::Text(data, size));
  return 0;
}
