// Range and conditional requests against a served file. The first line is a
// Range header read on its own against bodies of a few sizes; then the
// lines "Name: value" become the header of a GET or HEAD that ServeContent
// answers from a small file.
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz/fuzz.h"
#include "http/fileserve.h"
#include "http/testing.h"
#include "platform/fs.h"

namespace {

constexpr int64_t kTimeLimit = INT64_MAX / 1000000000 - 1;  // seconds a Time holds
constexpr std::string_view kContent = "0123456789abcdefghijklmnopqrstuvwxyz\n";

void checkRanges(std::string_view header, int64_t size) {
  auto ranges = http::ParseRange(header, size);
  if (!ranges) return;
  for (const auto& br : *ranges) {
    FUZZ_CHECK(br.Start >= 0 && br.Length >= 0);
    FUZZ_CHECK(br.Start <= size && br.Length <= size - br.Start);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz::Text(data, size);
  std::string_view first = text;
  first = fuzz::TakeLine(first);
  for (int64_t n : {int64_t{0}, int64_t{1}, int64_t{37}, int64_t{1} << 40,
                    INT64_MAX})
    checkRanges(first, n);

  // A date that a Time can hold prints in a form that reads back the same.
  if (auto t = http::ParseHTTPDate(first); t && *t > -kTimeLimit && *t < kTimeLimit) {
    auto again = http::ParseHTTPDate(http::FormatHTTPDate(platform::FromUnix(*t)));
    FUZZ_CHECK(again == t);
  }

  http::Request r;
  r.Method = text.starts_with('H') ? "HEAD" : "GET";
  r.Target = r.Path = "/file.txt";
  while (!text.empty()) {
    std::string_view line = fuzz::TakeLine(text);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0 || line.size() > 4096) continue;
    std::string_view value = line.substr(colon + 1);
    while (value.starts_with(' ')) value.remove_prefix(1);
    r.Header.insert(line.substr(0, colon), value);
  }
  http::RecordingWriter w;
  auto served = http::ServeContent(w, r, "file.txt", platform::FromUnix(1700000000),
                                   std::make_unique<platform::MemoryFile>(std::string(kContent)));
  FUZZ_CHECK(served.has_value());
  FUZZ_CHECK(w.status != 0);
  if (w.status == 200 && r.Method == "GET") FUZZ_CHECK(w.body == kContent);
  if (w.status == 206 && w.Get("Content-Type").starts_with("text/"))
    FUZZ_CHECK(kContent.find(w.body) != std::string_view::npos);
  return 0;
}
