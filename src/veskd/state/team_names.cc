#include "veskd/state/team_names.h"

#include <fmt/format.h>

#include "platform/casefold.h"
#include "platform/strings.h"

namespace veskd {

std::optional<std::string> TeamNameProblem(std::string_view name) {
  const std::string_view shown = platform::TrimSpace(name);
  const size_t shownFrom = static_cast<size_t>(shown.data() - name.data());
  const size_t shownTo = shownFrom + shown.size();
  size_t count = 0;
  for (size_t at = 0; at < name.size();) {
    char32_t cp;
    const size_t len = platform::Utf8Sequence(name.substr(at), cp);
    if (len == 0) return "Team name is not valid UTF-8";
    if (at >= shownFrom && at < shownTo && (cp < 0x20 || (cp >= 0x7f && cp <= 0x9f))) {
      return "Team name holds a control character";
    }
    // Counted to the end, so that a long name that also holds a bad byte is
    // told of the byte, which must go whatever the length.
    ++count;
    at += len;
  }
  if (count > kMaxTeamName) {
    return fmt::format("Team name is longer than {} characters", kMaxTeamName);
  }
  return std::nullopt;
}

std::string TeamNameKey(std::string_view name) {
  return platform::FoldCase(platform::TrimSpace(name));
}

}  // namespace veskd
