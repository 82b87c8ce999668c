// Award records in both forms. The text form is read by Parse and by the
// plain reference reader, which must agree on every input, error texts
// included; what either form reads must read back the same from its output.
#include <cstdint>

#include "award/award.h"
#include "award/reference.h"
#include "fuzz/fuzz.h"

namespace {

bool same(const award::T& a, const award::T& b) { return a.When == b.When && a.Equal(b); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz::Text(data, size);

  auto parsed = award::Parse(text);
  auto reference = award::ReferenceParse(text);
  FUZZ_CHECK(parsed.has_value() == reference.has_value());
  if (parsed) {
    FUZZ_CHECK(same(*parsed, *reference));
  } else {
    FUZZ_CHECK(parsed.error().Text() == reference.error().Text());
  }
  if (parsed) {
    auto again = award::Parse(parsed->String());
    FUZZ_CHECK(again.has_value() && same(*again, *parsed));
  }

  award::T fromJson;
  if (fromJson.UnmarshalJSON(text)) {
    award::T again;
    FUZZ_CHECK(again.UnmarshalJSON(fromJson.MarshalJSON()).has_value());
    FUZZ_CHECK(same(again, fromJson));
  }
  return 0;
}
