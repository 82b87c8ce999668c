/*
 * Appends a submission to the caller's string as one log line. Text is taken one UTF-8 sequence at
 * a time: the decoder gives length and code point, the escaper copies or escapes it, and the line
 * writer joins the fields with tabs.
 */
#include "veskd/state/submissions.h"

#include <fmt/format.h>

namespace veskd {
namespace {

// The length of the well-formed UTF-8 sequence at the start of `s` and its
// code point, or 0 when the first byte does not start one.
size_t utf8Sequence(std::string_view s, char32_t& cp) {
  // `s` must not be empty; the loop in AppendSubmissionField sees to that.
  const auto b0 = static_cast<unsigned char>(s[0]);
  size_t len;
  char32_t min;
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  } else if ((b0 & 0xe0) == 0xc0) {
    // `min` is the smallest code point that needs this length: c0 af decodes to 0x2f, below 0x80,
    // and is rejected as overlong.
    len = 2, min = 0x80, cp = b0 & 0x1f;
  } else if ((b0 & 0xf0) == 0xe0) {
    len = 3, min = 0x800, cp = b0 & 0x0f;
  } else if ((b0 & 0xf8) == 0xf0) {
    len = 4, min = 0x10000, cp = b0 & 0x07;
  } else {
    return 0;
  }
  if (s.size() < len) return 0;
  for (size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xc0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3f);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
  if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
  return len;
}

}  // namespace

void AppendSubmissionField(std::string& out, std::string_view text) {
  while (!text.empty()) {
    char32_t cp;
    const size_t len = utf8Sequence(text, cp);
    if (len == 0) {
      fmt::format_to(std::back_inserter(out), "\\x{:02x}", static_cast<unsigned char>(text[0]));
      // Only one byte is skipped, so a valid character right after a bad byte survives: ff c3 (
      // becomes \xff\xc3(.
      text.remove_prefix(1);
      continue;
    }
    switch (cp) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default:
        if (cp < 0x20 || cp == 0x7f) {
          fmt::format_to(std::back_inserter(out), "\\x{:02x}", static_cast<unsigned>(cp));
        } else if ((cp >= 0x80 && cp <= 0x9f) || cp == 0x2028 || cp == 0x2029) {
          fmt::format_to(std::back_inserter(out), "\\u{:04x}", static_cast<unsigned>(cp));
        } else {
          out.append(text.substr(0, len));
        }
    }
    text.remove_prefix(len);
  }
}

void AppendSubmissionLine(std::string& out, const Submission& s) {
  fmt::format_to(std::back_inserter(out), "{}\t", s.When);
  for (std::string_view field : {std::string_view(s.Peer), std::string_view(s.TeamID),
                                 std::string_view(s.ParticipantID),
                                 std::string_view(s.Category)}) {
    AppendSubmissionField(out, field);
    out.push_back('\t');
  }
  // The verdict is written unescaped, so it must hold no tab or line feed.
  fmt::format_to(std::back_inserter(out), "{}\t{}\t", s.Points, s.Verdict);
  AppendSubmissionField(out, s.Answer);
  out.push_back('\n');
}

}  // namespace veskd
