/*
 * Turns purchases of hints into a JSON member by two routes that must agree byte for byte. The
 * plain route walks the log for one team; the shared route encodes the log once, notes where each
 * buyer's entries lie, and later copies that text with the team's own entries written anew under
 * "self". Both judge visibility through sharedKey and write through appendEntry, so a change of
 * order in one has to be made in the other.
 */
#include "veskd/board/hints_member.h"

#include <fmt/format.h>

#include "platform/json.h"
#include "veskd/board/frozen_board.h"

namespace veskd {

namespace {

// Writes no separator: callers add the comma, and the byte ranges that Build records rely on that.
void appendEntry(std::string& out, const HintPurchase& p, std::string_view key) {
  fmt::format_to(std::back_inserter(out), "[{},", p.When);
  platform::AppendJsonString(out, key);
  out.push_back(',');
  platform::AppendJsonString(out, p.Category);
  fmt::format_to(std::back_inserter(out), ",{},{},{}]", p.Points, p.N, p.Cost);
}

// The key under which `keyed` names the buyer of `p` to every team, or null
// when the board does not show the purchase to others.
const std::string* sharedKey(const HintPurchase& p, const ExportPieces& keyed,
                             std::optional<platform::UnixTime> freeze) {
  // The freeze holds for the buyer's own purchases too; null then moves them to the tail of its
  // list, not out of it.
  if (freeze && !ShownWhenFrozen(p.When, *freeze)) return nullptr;
  const auto* team = keyed.TeamKeys().Find(p.TeamID);
  return team ? &team->key : nullptr;
}

std::string member(std::string entries) {
  if (entries.empty()) return entries;
  return R"(,"Hints":[)" + entries + "]";
}

}  // namespace

std::string HintsMember(const HintsVersion& hints, const std::string& teamID,
                        const ExportPieces& keyed, std::optional<platform::UnixTime> freeze) {
  std::string out;
  std::vector<const HintPurchase*> own;
  for (const HintPurchase& p : hints.Purchases()) {
    const std::string* key = sharedKey(p, keyed, freeze);
    if (!key) {
      if (p.TeamID == teamID) own.push_back(&p);
      continue;
    }
    if (!out.empty()) out.push_back(',');
    appendEntry(out, p, p.TeamID == teamID ? "self" : *key);
  }
  for (const HintPurchase* p : own) {
    if (!out.empty()) out.push_back(',');
    appendEntry(out, *p, "self");
  }
  return member(std::move(out));
}

std::shared_ptr<const SharedHints> SharedHints::Build(std::shared_ptr<const HintsVersion> hints,
                                                      const ExportPieces& keyed,
                                                      std::optional<platform::UnixTime> freeze) {
  std::shared_ptr<SharedHints> s(new SharedHints());
  const auto& purchases = hints->Purchases();
  for (size_t i = 0; i < purchases.size(); ++i) {
    const HintPurchase& p = purchases[i];
    const std::string* key = sharedKey(p, keyed, freeze);
    Own& own = s->teams_[p.TeamID];
    if (!key) {
      own.hidden.push_back(i);
      continue;
    }
    if (!s->shown_.empty()) s->shown_.push_back(',');
    // Taken after the comma, so that a range covers the entry alone: with `[12,"0","web",100,1,5]`
    // first, it runs from 0 to 22 and the next starts at 23. Offsets, unlike pointers, stay right
    // when shown_ grows and moves.
    const size_t at = s->shown_.size();
    appendEntry(s->shown_, p, *key);
    own.shownAt.push_back({{at, s->shown_.size()}, i});
  }
  s->hints_ = std::move(hints);
  return s;
}

void SharedHints::AppendMember(std::string& out, const std::string& teamID) const {
  auto it = teams_.find(teamID);
  if (it == teams_.end() || (it->second.shownAt.empty() && it->second.hidden.empty())) {
    if (!shown_.empty()) out.append(R"(,"Hints":[)").append(shown_).push_back(']');
    return;
  }
  const auto& purchases = hints_->Purchases();
  out.reserve(out.size() + shown_.size() + 64 * (it->second.hidden.size() + 1));
  out.append(R"(,"Hints":[)");
  size_t from = 0;
  // Build records the ranges in ascending order, so each copy runs from the end of the last
  // replaced entry up to the start of the next, commas included.
  for (const auto& [span, i] : it->second.shownAt) {
    out.append(shown_, from, span.first - from);
    appendEntry(out, purchases[i], "self");
    from = span.second;
  }
  out.append(shown_, from);
  // Replacing entries never empties the shared part, so shown_ alone tells whether a comma is due.
  bool first = shown_.empty();
  for (size_t i : it->second.hidden) {
    if (!first) out.push_back(',');
    first = false;
    appendEntry(out, purchases[i], "self");
  }
  out.push_back(']');
}

std::shared_ptr<const SharedHints> HintsCache::Current(std::shared_ptr<const HintsVersion> hints,
                                                       const ExportPieces& keyed,
                                                       std::optional<platform::UnixTime> freeze) {
  std::lock_guard lock(mu_);
  for (const Slot& slot : slots_) {
    if (slot.hints == hints && slot.keyedId == keyed.Id() && slot.freeze == freeze) {
      return slot.shared;
    }
  }
  // Entries of an older log of purchases are never asked for again.
  std::erase_if(slots_, [&](const Slot& slot) { return slot.hints != hints; });
  // Hits do not reorder the slots, so the one dropped was built longest ago, not used longest ago.
  if (slots_.size() == kSlots) slots_.erase(slots_.begin());
  auto shared = SharedHints::Build(hints, keyed, freeze);
  slots_.push_back({std::move(hints), keyed.Id(), freeze, shared});
  return shared;
}

}  // namespace veskd
