/*
 * Walks the text one UTF-8 sequence at a time, lower-cases the decoded code point and appends it
 * re-encoded to a new string. ASCII letters are shifted arithmetically; higher code points go
 * through towlower_l with a locale created once and shared by later calls.
 */
#include "platform/casefold.h"

#include <locale.h>
#include <wctype.h>

#include <cstdint>

#include "platform/strings.h"

namespace platform {

namespace {

// The UTF-8 locale whose character classes carry Unicode's case mappings;
// glibc builds it in, so it is always there.
locale_t unicodeLocale() {
  static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
  return loc;
}

void encode(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    // É, U+00C9, gives 0xC3 (0xC0 | 3) and 0x89 (0x80 | 9).
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

std::string FoldCase(std::string_view text) {
  constexpr char32_t kFinalSigma = 0x03C2, kSigma = 0x03C3;
  const locale_t loc = unicodeLocale();
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    char32_t cp;
    const size_t n = Utf8Sequence(text, cp);
    // Dropping a single byte lets decoding resume at the very next one and keeps the loop
    // advancing.
    if (n == 0) {
      out.push_back(text.front());
      text.remove_prefix(1);
      continue;
    }
    text.remove_prefix(n);
    if (cp >= 'A' && cp <= 'Z') {
      cp += 'a' - 'A';
    } else if (cp >= 0x80 && loc != locale_t(0)) {
      cp = static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), loc));
      // Needed besides the lower-casing, which leaves final sigma alone because it is already
      // lower case.
      if (cp == kFinalSigma) cp = kSigma;
    }
    encode(cp, out);
  }
  return out;
}

}  // namespace platform
