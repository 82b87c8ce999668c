// Puzzle bodies: Markdown rendered to HTML, as the compiler does it: only a
// body that the cost check lets through is rendered.
#include <cstdint>

#include "fuzz/fuzz.h"
#include "transpile/markdown.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz::Text(data, size);
  if (transpile::CheckMarkdownCost(text)) (void)transpile::RenderMarkdown(text);
  return 0;
}
