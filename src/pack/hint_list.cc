/*
 * Writes and reads a paid hint as one line, "POINTS COST TEXT". Line breaks and backslashes in the
 * text are escaped, so a hint always takes a single line and ParseHintLine can restore it exactly.
 * The parser expects the line without its closing line feed, which it would otherwise take as part
 * of the text.
 */
#include "pack/hint_list.h"

#include <fmt/format.h>

#include "platform/strings.h"

namespace pack {

std::string FormatHintLine(int64_t points, const transpile::PaidHint& hint) {
  std::string line = fmt::format("{} {} ", points, hint.Cost);
  line.reserve(line.size() + hint.Text.size() + 1);
  for (char c : hint.Text) {
    switch (c) {
      case '\\':
        line += "\\\\";
        break;
      case '\n':
        line += "\\n";
        break;
      case '\r':
        line += "\\r";
        break;
      default:
        line += c;
    }
  }
  line += '\n';
  return line;
}

platform::Result<HintLine> ParseHintLine(std::string_view line) {
  const size_t first = line.find(' ');
  // Only the first two spaces separate fields; later ones belong to the text.
  const size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
  if (second == std::string_view::npos) {
    return platform::Fail("a hint line is \"POINTS COST TEXT\"");
  }
  HintLine out;
  auto points = platform::ParseInt64(line.substr(0, first));
  const std::string_view costText = line.substr(first + 1, second - first - 1);
  auto cost = platform::ParseInt64(costText);
  // Points may be negative, a cost may not, nor may it carry a sign: "+5" is refused. Calling
  // front() relies on ParseInt64 having refused an empty cost.
  if (!points || !cost || *cost < 0 || costText.front() == '+' || costText.front() == '-') {
    return platform::Fail("a hint line is \"POINTS COST TEXT\" with whole numbers of points");
  }
  out.Points = *points;
  out.Hint.Cost = *cost;
  const std::string_view text = line.substr(second + 1);
  if (text.empty()) return platform::Fail("a hint line has no text");
  out.Hint.Text.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out.Hint.Text += text[i];
      continue;
    }
    // A backslash at the very end yields '\0' and so fails in the default case.
    const char next = i + 1 < text.size() ? text[i + 1] : '\0';
    switch (next) {
      case '\\':
        out.Hint.Text += '\\';
        break;
      case 'n':
        out.Hint.Text += '\n';
        break;
      case 'r':
        out.Hint.Text += '\r';
        break;
      default:
        return platform::Fail("a hint line holds a backslash that is not \\\\, \\n or \\r");
    }
    ++i;
  }
  return out;
}

}  // namespace pack
