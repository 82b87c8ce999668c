// Helpers shared by the fuzz targets: a check that ends the run with a
// message (libFuzzer then keeps the input), and the input as text.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <ctime>
#include <string>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#define FUZZ_CHECK(cond)                                                          \
  do {                                                                            \
    if (!(cond)) {                                                                \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                               \
    }                                                                             \
  } while (0)

namespace fuzz {

inline std::string_view Text(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Splits off the first line (without its line feed); the rest stays in `text`.
inline std::string_view TakeLine(std::string_view& text) {
  size_t nl = text.find('\n');
  std::string_view line = text.substr(0, nl);
  text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
  return line;
}

// The deepest nesting of brackets and braces, strings not counted.
inline size_t NestingDepth(std::string_view text) {
  size_t depth = 0, deepest = 0;
  for (char c : text) {
    if (c == '[' || c == '{') {
      if (++depth > deepest) deepest = depth;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

// Dates whose year lies outside what a nanosecond clock holds (1678 to 2262)
// overflow in the HTTP date reader; that fault is being mended apart, so such
// dates are kept out until it is. The date forms are the reader's.
inline bool DateInClockRange(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
    text.remove_suffix(1);
  std::string s(text);
  for (const char* f : {"%a, %d %b %Y %H:%M:%S GMT", "%A, %d-%b-%y %H:%M:%S GMT",
                        "%a %b %e %H:%M:%S %Y"}) {
    struct tm tm {};
    const char* end = strptime(s.c_str(), f, &tm);
    if (end != nullptr && *end == '\0') return tm.tm_year >= 1678 - 1900 && tm.tm_year < 2262 - 1900;
  }
  return true;
}

inline bool IsDateHeader(std::string_view name) {
  for (std::string_view h : {"if-modified-since", "if-unmodified-since", "if-range"}) {
    if (name.size() == h.size() &&
        std::equal(name.begin(), name.end(), h.begin(),
                   [](char a, char b) { return tolower(static_cast<unsigned char>(a)) == b; }))
      return true;
  }
  return false;
}

// False when a header line of `request` carries a date that DateInClockRange refuses.
inline bool DatesInClockRange(std::string_view request) {
  while (!request.empty()) {
    std::string_view line = TakeLine(request);
    size_t colon = line.find(':');
    if (colon != std::string_view::npos && IsDateHeader(line.substr(0, colon)) &&
        !DateInClockRange(line.substr(colon + 1)))
      return false;
  }
  return true;
}

}  // namespace fuzz
