/*
 * Checks team IDs without keeping any state: a list text is cut into lines, each line is judged by
 * the single-ID check, and a line that fails becomes a numbered problem, which is worded for the
 * log separately.
 */
#include "veskd/state/team_ids.h"

#include <fmt/format.h>

#include "platform/lines.h"
#include "platform/strings.h"

namespace veskd {

std::optional<std::string> TeamIDProblem(std::string_view id) {
  if (id.empty()) return "is empty";
  if (id == "." || id == "..") return R"(is "." or "..")";
  for (size_t at = 0; at < id.size();) {
    const std::string_view rest = id.substr(at);
    // Asked before the control characters, so that a tab or carriage return is reported as white
    // space.
    if (platform::SpaceLen(rest) > 0) return "holds white space";
    char32_t cp;
    const size_t len = platform::Utf8Sequence(rest, cp);
    if (len == 0) return "is not valid UTF-8";
    if (cp < 0x20 || (cp >= 0x7f && cp <= 0x9f)) return "holds a control character";
    if (cp == '/') return R"(holds "/")";
    at += len;
  }
  return std::nullopt;
}

std::vector<TeamIDLineProblem> TeamIDListProblems(std::string_view list) {
  std::vector<TeamIDLineProblem> out;
  size_t line = 0;
  for (size_t pos = 0; pos < list.size();) {
    ++line;
    const size_t nl = list.find('\n', pos);
    const size_t end = nl == std::string_view::npos ? list.size() : nl;
    // The length is taken before a carriage return is dropped, and a line of exactly the maximum
    // still passes.
    if (end - pos > platform::LineReader::kMaxLine) {
      out.push_back({line, "", true});
      break;
    }
    std::string_view id = list.substr(pos, end - pos);
    if (!id.empty() && id.back() == '\r') id.remove_suffix(1);
    if (auto problem = TeamIDProblem(id)) out.push_back({line, std::move(*problem), false});
    if (nl == std::string_view::npos) break;
    // After a final line feed pos equals the size, so "a\nb\n" has two lines and no empty third.
    pos = nl + 1;
  }
  return out;
}

std::string TeamIDLineMessage(const TeamIDLineProblem& p) {
  if (p.Overlong) {
    return fmt::format("teamids.txt line {}: longer than 65,535 bytes; no ID from it on can be "
                       "registered",
                       p.Line);
  }
  return fmt::format("teamids.txt line {}: team ID {}; it cannot be registered", p.Line, p.What);
}

}  // namespace veskd
