// Durations as the command line takes them. What reads must print in a form
// that reads back to the same value.
#include <cstdint>
#include <string>

#include "fuzz/fuzz.h"
#include "platform/flags.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto d = platform::ParseDuration(fuzz::Text(data, size));
  if (!d) return 0;
  std::string printed = platform::FormatDuration(*d);
  auto again = platform::ParseDuration(printed);
  if (!again || *again != *d) {
    std::fprintf(stderr, "%lld ns prints as %s\n", static_cast<long long>(d->count()),
                 printed.c_str());
  }
  FUZZ_CHECK(again.has_value() && *again == *d);
  return 0;
}
