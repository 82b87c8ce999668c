// Award records in both forms. The text form is read by the general reader
// and by the points log's fast path, which must agree whenever the fast path
// answers; what either form reads must read back the same from its output.
#include <cstdint>

#include "award/award.h"
#include "fuzz/fuzz.h"
#include "veskd/state/award_line.h"

namespace {

bool same(const award::T& a, const award::T& b) { return a.When == b.When && a.Equal(b); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz::Text(data, size);

  auto parsed = award::Parse(text);
  if (auto fast = veskd::ParsePlainAwardLine(text)) {
    FUZZ_CHECK(parsed.has_value());
    FUZZ_CHECK(same(*fast, *parsed));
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
