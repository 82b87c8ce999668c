/*
 * Formats a submission as one tab-separated line, escaping its text fields so that their content
 * can neither end the line nor shift a field.
 */
#include "veskd/state/submissions.h"

#include <fmt/format.h>

#include "platform/strings.h"

namespace veskd {

void AppendSubmissionField(std::string& out, std::string_view text) {
  while (!text.empty()) {
    char32_t cp;
    const size_t len = platform::Utf8Sequence(text, cp);
    if (len == 0) {
      // Only one byte is consumed, so decoding resumes at the very next byte and valid text after
      // a bad byte is kept.
      fmt::format_to(std::back_inserter(out), "\\x{:02x}", static_cast<unsigned char>(text[0]));
      text.remove_prefix(1);
      continue;
    }
    switch (cp) {
      // Doubling keeps a typed backslash and n, written as two backslashes and n, distinct from a
      // real line feed.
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
  // The verdict goes out unescaped, which relies on it being one of the constants.
  fmt::format_to(std::back_inserter(out), "{}\t{}\t", s.Points, s.Verdict);
  AppendSubmissionField(out, s.Answer);
  // Without a sharing team no tab is added, so the line keeps eight fields.
  if (!s.SharedWith.empty()) {
    out.push_back('\t');
    AppendSubmissionField(out, s.SharedWith);
  }
  out.push_back('\n');
}

}  // namespace veskd
