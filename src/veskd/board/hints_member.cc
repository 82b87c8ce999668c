#include "veskd/board/hints_member.h"

#include <fmt/format.h>

#include "platform/json.h"
#include "veskd/board/frozen_board.h"

namespace veskd {

std::string HintsMember(const HintsVersion& hints, const std::string& teamID,
                        const ExportPieces& keyed, std::optional<platform::UnixTime> freeze) {
  std::string out;
  for (const HintPurchase& p : hints.Purchases()) {
    const std::string* key = nullptr;
    static const std::string kSelf = "self";
    if (p.TeamID == teamID) {
      key = &kSelf;
    } else {
      if (freeze && !ShownWhenFrozen(p.When, *freeze)) continue;
      const auto* team = keyed.TeamKeys().Find(p.TeamID);
      if (!team) continue;
      key = &team->key;
    }
    out.append(out.empty() ? R"(,"Hints":[)" : ",");
    fmt::format_to(std::back_inserter(out), "[{},", p.When);
    platform::AppendJsonString(out, *key);
    out.push_back(',');
    platform::AppendJsonString(out, p.Category);
    fmt::format_to(std::back_inserter(out), ",{},{},{}]", p.Points, p.N, p.Cost);
  }
  if (!out.empty()) out.push_back(']');
  return out;
}

}  // namespace veskd
