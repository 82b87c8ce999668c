/*
 * Encodes the exported game state as JSON pieces shared by all teams, then joins them into one
 * team's export by copying text. Build makes the pieces from a snapshot and takes over those of
 * earlier pieces whose input is unchanged. ForTeam joins head, names, log and puzzles in that
 * order, swapping the team's own key for "self" at recorded byte offsets. The pieces are JSON
 * fragments, each closing what the one before left open, so neither their order nor their edges
 * can change alone. ExportCache keeps the latest pieces under a lock and rebuilds them when the
 * state or the inventories differ.
 */
#include "veskd/export.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>

#include "platform/json.h"

namespace veskd {
namespace {

constexpr std::string_view kSelf = "\"self\"";
// Stands in for the puzzles piece when ForTeam gets no self name, so it must close the log array
// and the whole object just as encodePuzzles does.
constexpr std::string_view kNoPuzzles = "],\"Puzzles\":{}}";

// Incremented before use, so the first pieces get ID 1. Atomic because Build itself takes no lock.
std::atomic<uint64_t> lastPiecesID{0};

// Encodes the awards of `log` from `from` on into `part`, which holds those
// before it.
void appendAwards(ExportPieces::LogPart& part, const PointsLogVersion& log, size_t from) {
  award::T keyed;
  for (size_t i = from; i < log.Size(); ++i) {
    const auto a = log[i];
    // A team's key is the index of its first award: if awards 0, 1 and 2 belong to teams A, B and
    // A, the keys are "0", "1" and "0".
    auto [team, fresh] = part.teams.try_emplace(a.TeamID);
    if (fresh) team->second.key = fmt::format("{}", i);
    // The comma goes before the award, so an appended run joins the copied text without a separate
    // step.
    if (i > 0) part.json.push_back(',');
    const size_t start = part.json.size();
    keyed.When = a.When;
    keyed.TeamID = team->second.key;
    keyed.Category = a.Category;
    keyed.Points = a.Points;
    keyed.AppendJSON(part.json);
    // The time is a number, so the first quote opens the team key.
    team->second.keyAt.push_back(part.json.find('"', start));
  }
}

// The log part of `log`; after an append to the log of `previous`, its part
// copied and extended: team keys are indexes of first awards, so an append
// changes no key already given.
std::shared_ptr<const ExportPieces::LogPart> encodeLog(const PointsLogVersion& log,
                                                       const PointsLogVersion* previousLog,
                                                       const ExportPieces::LogPart* previous) {
  const bool append = previous && previousLog && log.Extends(*previousLog);
  // Copied rather than extended in place, since older pieces may still be in use and hold offsets
  // into their own text.
  auto part = append ? std::make_shared<ExportPieces::LogPart>(*previous)
                     : std::make_shared<ExportPieces::LogPart>();
  const size_t from = append ? previousLog->Size() : 0;
  part->json.reserve(log.Size() * 40);
  appendAwards(*part, log, from);
  return part;
}

// Writes one entry per team in the log, each with a trailing comma, and records its byte range so
// that ForTeam can cut it out.
std::shared_ptr<const ExportPieces::NamesPart> encodeNames(const ExportPieces::LogPart& log,
                                                           const TeamNamesVersion& names) {
  std::vector<std::pair<std::string_view, const std::string*>> byKey;  // key, team ID
  byKey.reserve(log.teams.size());
  for (const auto& [id, team] : log.teams) byKey.emplace_back(team.key, &id);
  // Keys sort as text, not as numbers, so "10" comes before "2".
  std::sort(byKey.begin(), byKey.end());
  auto part = std::make_shared<ExportPieces::NamesPart>();
  for (const auto& [key, id] : byKey) {
    const size_t begin = part->json.size();
    platform::AppendJsonString(part->json, key);
    part->json.push_back(':');
    auto name = names.Names.find(*id);
    // A team without a name still gets an entry, with an empty name; ForTeam relies on each team
    // in the log having one.
    platform::AppendJsonString(part->json, name == names.Names.end() ? "" : name->second);
    part->json.push_back(',');
    // The range includes the comma, so removing it leaves the entries around it well formed.
    part->entry.emplace(*id, std::make_pair(begin, part->json.size()));
  }
  return part;
}

// Leaves the TeamNames object open; ForTeam adds the entries and closes it.
std::string encodeHead(const Configuration& config, const std::string& messages) {
  std::string out = R"({"Config":{"Devel":)";
  out.append(config.Devel ? "true" : "false");
  out.append(R"(},"Messages":)");
  platform::AppendJsonString(out, messages);
  out.append(R"(,"TeamNames":{)");
  return out;
}

// Starts by closing the PointsLog array that ForTeam opened.
std::string encodePuzzles(const Inventories& inventories, const PointsLogVersion& log,
                          bool devel) {
  std::string out = R"(],"Puzzles":)";
  AppendPuzzlesJSON(out, UnlockedPuzzles(inventories, log, devel));
  out.push_back('}');
  return out;
}

bool sameAwards(const PointsLogVersion& a, const PointsLogVersion& b) {
  if (a.Size() != b.Size()) return false;
  for (size_t i = 0; i < a.Size(); ++i) {
    if (a[i].When != b[i].When || !a[i].Equal(b[i])) return false;
  }
  return true;
}

// Parts are compared by identity first: a store that keeps its snapshot hands
// out the same parts while its files are unchanged. One that builds a new
// snapshot every time is compared by content.
bool sameState(const StateSnapshot& a, const StateSnapshot& b) {
  return (a.Log == b.Log || sameAwards(*a.Log, *b.Log)) &&
         (a.Names == b.Names || a.Names->Names == b.Names->Names) &&
         (a.Messages == b.Messages || *a.Messages == *b.Messages);
}

}  // namespace

std::shared_ptr<const ExportPieces> ExportPieces::Build(std::shared_ptr<const StateSnapshot> snap,
                                                        Inventories inventories,
                                                        const Configuration& config,
                                                        const ExportPieces* previous,
                                                        const ExportPieces* puzzlesOf) {
  std::shared_ptr<ExportPieces> p(new ExportPieces());
  p->id_ = ++lastPiecesID;
  const StateSnapshot* old = previous ? previous->snap_.get() : nullptr;
  const bool sameLog = old && old->Log == snap->Log;
  p->log_ = sameLog ? previous->log_
                    : encodeLog(*snap->Log, old ? old->Log.get() : nullptr,
                                previous ? previous->log_.get() : nullptr);
  // The name entries use keys from the log part, so they can be kept only if the log is unchanged
  // too.
  p->names_ = sameLog && old->Names == snap->Names ? previous->names_
                                                   : encodeNames(*p->log_, *snap->Names);
  p->head_ = old && old->Messages == snap->Messages ? previous->head_
                                                    : encodeHead(config, *snap->Messages);
  if (puzzlesOf) {
    p->puzzles_ = puzzlesOf->puzzles_;
  } else {
    p->puzzles_ = sameLog && previous->inventories_ == inventories
                      ? previous->puzzles_
                      : encodePuzzles(inventories, *snap->Log, config.Devel);
  }
  // Moved only now, because the encoders above read from both arguments.
  p->snap_ = std::move(snap);
  p->inventories_ = std::move(inventories);
  return p;
}

std::string ExportPieces::ForTeam(const std::string& teamID, const std::string* selfName) const {
  auto self = log_->teams.find(teamID);
  const LogPart::Team* own = self == log_->teams.end() ? nullptr : &self->second;
  std::string out;
  out.reserve(head_.size() + names_->json.size() + log_->json.size() + puzzles_.size() + 64 +
              (selfName ? selfName->size() * 6 : 0) + (own ? own->keyAt.size() * 8 : 0));
  out.append(head_);

  const size_t namesStart = out.size();
  const std::string& names = names_->json;
  if (own) {
    // Cannot miss: names_ has an entry for each team in log_.
    const auto [begin, end] = names_->entry.at(teamID);
    out.append(names, 0, begin);
    out.append(names, end);
  } else {
    out.append(names);
  }
  if (selfName) {
    out.append(kSelf);
    out.push_back(':');
    platform::AppendJsonString(out, *selfName);
  } else if (out.size() > namesStart) {
    out.pop_back();  // the comma after the last entry
  }
  out.append(R"(},"PointsLog":[)");

  const std::string& log = log_->json;
  if (own) {
    size_t from = 0;
    for (size_t at : own->keyAt) {
      out.append(log, from, at - from);
      out.append(kSelf);
      // Skips the key and its two quotes: key 12 takes four bytes. This holds because keys are
      // digits and need no escaping.
      from = at + own->key.size() + 2;
    }
    out.append(log, from);
  } else {
    out.append(log);
  }
  out.append(selfName ? std::string_view(puzzles_) : kNoPuzzles);
  return out;
}

std::shared_ptr<const ExportPieces> ExportCache::Current(
    StateProvider& state, const std::vector<std::shared_ptr<PuzzleProvider>>& providers,
    const Configuration& config) {
  auto snap = state.Snapshot();
  Inventories inventories;
  inventories.reserve(providers.size());
  for (const auto& provider : providers) inventories.push_back(provider->Inventory());

  std::lock_guard lock(mu_);
  if (pieces_ && pieces_->Inventory() == inventories && sameState(pieces_->Snapshot(), *snap)) {
    return pieces_;
  }
  // Built under the lock: requests that find the same change wait for these
  // pieces rather than encoding the same snapshot again.
  pieces_ = ExportPieces::Build(std::move(snap), std::move(inventories), config, pieces_.get());
  return pieces_;
}

}  // namespace veskd
