/*
 * Encodes the division entries of a set of pieces once, then cuts each team's "Divisions" member
 * out of that shared text. DivisionsCache keeps a few such parts, looked up by pieces ID and rules
 * pointer. DivisionFeedCache instead keeps feeds for a single combination of inputs, filled one
 * division at a time as they are asked for.
 */
#include "veskd/board/divisions.h"

#include <algorithm>
#include <vector>

#include "platform/json.h"
#include "veskd/board/ctftime.h"

namespace veskd {

std::shared_ptr<const DivisionsPart> DivisionsPart::Build(
    const ExportPieces& pieces, std::shared_ptr<const DivisionRules> rules) {
  const DivisionRules& divisions = *rules;
  std::vector<std::pair<std::string_view, const std::string*>> byKey;  // key, team ID
  pieces.TeamKeys().ForEach([&](const std::string& id, const ExportPieces::LogPart::Team& team) {
    if (divisions.Of(id)) byKey.emplace_back(team.key, &id);
  });
  std::sort(byKey.begin(), byKey.end());
  auto part = std::make_shared<DivisionsPart>();
  for (const auto& [key, id] : byKey) {
    const size_t begin = part->entries_.size();
    // The comma leads each entry and belongs to its range, so cutting out any one entry leaves the
    // rest well formed.
    part->entries_.push_back(',');
    platform::AppendJsonString(part->entries_, key);
    part->entries_.push_back(':');
    platform::AppendJsonString(part->entries_, *divisions.Of(*id));
    part->entry_.emplace(*id, std::make_pair(begin, part->entries_.size()));
  }
  // Kept because MemberFor also looks up teams without an entry here, such as one with no awards
  // yet.
  part->divisions_ = std::move(rules);
  return part;
}

std::string DivisionsPart::MemberFor(const std::string& teamID, bool registered) const {
  std::string body;
  body.reserve(entries_.size() + 32);
  if (auto own = entry_.find(teamID); own != entry_.end()) {
    body.append(entries_, 0, own->second.first);
    body.append(entries_, own->second.second);
  } else {
    body = entries_;
  }
  // "self" sorts after every other key, which are all numbers.
  if (const std::string* own = divisions_->Of(teamID); own && registered) {
    body.append(R"(,"self":)");
    platform::AppendJsonString(body, *own);
  }
  std::string out = R"(,"Divisions":{)";
  // Skips the leading comma; on an empty body, position 1 would throw. With ,"0":"odd","3":"even"
  // the registered team at key 0 loses bytes 0 to 10 and gets {"3":"even","self":"odd"}.
  if (!body.empty()) out.append(body, 1);
  out.push_back('}');
  return out;
}

std::shared_ptr<const DivisionsPart> DivisionsCache::Current(
    const ExportPieces& pieces, std::shared_ptr<const DivisionRules> divisions) {
  std::lock_guard lock(mu_);
  for (const Kept& k : kept_) {
    if (k.pieces == pieces.Id() && k.divisions == divisions) return k.part;
  }
  auto part = DivisionsPart::Build(pieces, divisions);
  // Drops the part built longest ago; a hit does not move its entry.
  if (kept_.size() >= kKept) kept_.erase(kept_.begin());
  kept_.push_back({pieces.Id(), std::move(divisions), part});
  return part;
}

std::shared_ptr<const std::string> DivisionFeedCache::Current(
    const ExportPieces& pieces, std::shared_ptr<const DivisionRules> divisions,
    const std::string& name, bool devel, const std::shared_ptr<const ScoringRules>& scoring,
    const FeedHints& hints) {
  if (!divisions->Has(name)) return nullptr;
  std::lock_guard lock(mu_);
  // Piece IDs start at 1, so the initial 0 makes the first call fill these fields.
  if (piecesId_ != pieces.Id() || divisions_ != divisions || scoring_ != scoring ||
      hints_ != hints) {
    feeds_.clear();
    piecesId_ = pieces.Id();
    divisions_ = divisions;
    scoring_ = scoring;
    hints_ = hints;
    scored_ = scoring ? ScoredLog::Make(*scoring, *pieces.Snapshot().Log) : nullptr;
  }
  // An empty slot means not built yet; if building throws, it stays null and the next call tries
  // again.
  auto& feed = feeds_[name];
  if (!feed) {
    const StateSnapshot& snap = pieces.Snapshot();
    const DivisionRules& d = *divisions;
    feed = std::make_shared<const std::string>(
        CtftimeFeed(*snap.Log, *snap.Names, pieces.Inventory(), devel,
                    [&](const std::string& team) {
                      const std::string* of = d.Of(team);
                      return of && *of == name;
                    },
                    scored_.get(), hints_));
  }
  return feed;
}

}  // namespace veskd
