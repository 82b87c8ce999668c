#include "veskd/board/export.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/json.h"

namespace veskd {
namespace {

constexpr std::string_view kSelf = "\"self\"";
constexpr std::string_view kNoPuzzles = "],\"Puzzles\":{}}";

std::atomic<uint64_t> lastPiecesID{0};

// Encodes the awards of `log` from `from` on, the first of them at `at` in
// the log part's text, into `out`; their teams and key offsets into `part`.
void appendAwards(ExportPieces::LogPart& part, const PointsLogVersion& log, size_t from,
                  size_t at, std::string& out) {
  award::T keyed;
  std::string id;
  for (size_t i = from; i < log.Size(); ++i) {
    const auto a = log[i];
    id.assign(a.TeamID);
    bool fresh = false;
    ExportPieces::LogPart::Team& team = part.teams.Touch(id, fresh);
    if (fresh) team.key = fmt::format("{}", i);
    if (i > 0) out.push_back(',');
    const size_t start = out.size();
    keyed.When = a.When;
    keyed.TeamID = team.key;
    keyed.Category = a.Category;
    keyed.Points = a.Points;
    keyed.AppendJSON(out);
    // The time is a number, so the first quote opens the team key.
    team.keyAt.push_back(at + out.find('"', start));
  }
  part.teams.Settle();
}

}  // namespace

// Bytes only ever appended to: a part's text is a prefix, which no later
// append changes. Only one part may append where the bytes end; another that
// appends to an older prefix copies.
struct ExportPieces::LogPart::Buffer {
  explicit Buffer(size_t capacity) : data(new char[capacity]), capacity(capacity) {}
  std::unique_ptr<char[]> data;
  const size_t capacity;
  std::atomic<size_t> used{0};
};

const ExportPieces::LogPart::Team* ExportPieces::LogPart::Teams::Find(const std::string& id) const {
  if (auto it = recent_.find(id); it != recent_.end()) return &it->second;
  if (!base_) return nullptr;
  auto it = base_->find(id);
  return it == base_->end() ? nullptr : &it->second;
}

ExportPieces::LogPart::Team& ExportPieces::LogPart::Teams::Touch(const std::string& id,
                                                                 bool& fresh) {
  auto [it, added] = recent_.try_emplace(id);
  fresh = false;
  if (!added) return it->second;
  const Team* shared = nullptr;
  if (base_) {
    auto b = base_->find(id);
    if (b != base_->end()) shared = &b->second;
  }
  if (shared) {
    it->second = *shared;
  } else {
    fresh = true;
    ++size_;
  }
  return it->second;
}

void ExportPieces::LogPart::Teams::Settle() {
  // An append copies up to this many teams; a new table copies them all, so
  // it is made once the appends since the last have touched a good share.
  const size_t shared = base_ ? base_->size() : 0;
  if (recent_.size() <= std::max<size_t>(16, shared / 16)) return;
  auto merged = std::make_shared<TeamMap>();
  merged->reserve(size_);
  ForEach([&](const std::string& id, const Team& team) { merged->emplace(id, team); });
  base_ = std::move(merged);
  recent_.clear();
}

std::string_view ExportPieces::LogPart::json() const {
  return buffer ? std::string_view(buffer->data.get(), size) : std::string_view();
}

namespace {

// The log part of `log`; after an append to the log of `previous`, its part
// extended: team keys are indexes of first awards, so an append changes no
// key already given, and the bytes before the append stay as they were (so
// do their compressed blocks).
std::shared_ptr<const ExportPieces::LogPart> encodeLog(const PointsLogVersion& log,
                                                       const PointsLogVersion* previousLog,
                                                       const ExportPieces::LogPart* previous,
                                                       bool gzip) {
  const bool append = previous && previousLog && log.Extends(*previousLog);
  auto part = std::make_shared<ExportPieces::LogPart>();
  if (append) part->teams = previous->teams;
  const size_t from = append ? previousLog->Size() : 0;
  const size_t prefix = append ? previous->size : 0;
  std::string added;
  added.reserve((log.Size() - from) * 40);
  appendAwards(*part, log, from, prefix, added);
  part->size = prefix + added.size();

  // The previous part's buffer is taken over where its bytes end and there
  // is room; anything else gets a buffer of its own, with room to grow.
  size_t expected = prefix;
  if (append && previous->buffer && part->size <= previous->buffer->capacity &&
      previous->buffer->used.compare_exchange_strong(expected, part->size)) {
    part->buffer = previous->buffer;
  } else {
    part->buffer = std::make_shared<ExportPieces::LogPart::Buffer>(part->size + part->size / 2 + 4096);
    if (prefix > 0) std::memcpy(part->buffer->data.get(), previous->buffer->data.get(), prefix);
    part->buffer->used = part->size;
  }
  std::memcpy(part->buffer->data.get() + prefix, added.data(), added.size());
  if (gzip) {
    // A team's document edits the key of each of its awards.
    const double perTeam = static_cast<double>(log.Size()) / static_cast<double>(std::max<size_t>(part->teams.Size(), 1));
    const size_t block = Deflated::BlockBytesFor(part->size, perTeam);
    part->z = Deflated::Compress(part->json(), append ? &previous->z : nullptr, block);
  }
  return part;
}

std::shared_ptr<const ExportPieces::NamesPart> encodeNames(const ExportPieces::LogPart& log,
                                                           const TeamNamesVersion& names,
                                                           const ExportPieces::NamesPart* previous,
                                                           bool gzip) {
  std::vector<std::pair<std::string_view, const std::string*>> byKey;  // key, team ID
  byKey.reserve(log.teams.Size());
  log.teams.ForEach([&](const std::string& id, const ExportPieces::LogPart::Team& team) {
    byKey.emplace_back(team.key, &id);
  });
  std::sort(byKey.begin(), byKey.end());
  auto part = std::make_shared<ExportPieces::NamesPart>();
  for (const auto& [key, id] : byKey) {
    const size_t begin = part->json.size();
    platform::AppendJsonString(part->json, key);
    part->json.push_back(':');
    auto name = names.Names.find(*id);
    platform::AppendJsonString(part->json, name == names.Names.end() ? "" : name->second);
    part->json.push_back(',');
    part->entry.emplace(*id, std::make_pair(begin, part->json.size()));
  }
  if (gzip) {
    // Most merges add no team and leave these bytes as they were.
    const bool same = previous && previous->json == part->json && previous->z.RawSize() == part->json.size();
    part->z = same ? previous->z
                   : Deflated::Compress(part->json, nullptr,
                                        Deflated::BlockBytesFor(part->json.size(), 2));
  }
  return part;
}

std::string encodeHead(const Configuration& config, const std::string& messages) {
  std::string out = R"({"Config":{"Devel":)";
  out.append(config.Devel ? "true" : "false");
  out.append(R"(},"Messages":)");
  platform::AppendJsonString(out, messages);
  out.append(R"(,"TeamNames":{)");
  return out;
}

std::string encodePuzzles(const Inventories& inventories, const PointsLogVersion& log,
                          bool devel) {
  std::string out = R"(],"Puzzles":)";
  AppendPuzzlesJSON(out, UnlockedPuzzles(inventories, log, devel));
  out.push_back('}');
  return out;
}

// Parts are compared by identity first: a store that keeps its snapshot hands
// out the same parts while its files are unchanged. One that builds a new
// snapshot every time is compared by content.
bool sameState(const StateSnapshot& a, const StateSnapshot& b) {
  return (a.Log == b.Log || SameAwards(*a.Log, *b.Log)) &&
         (a.Names == b.Names || a.Names->Names == b.Names->Names) &&
         (a.Messages == b.Messages || *a.Messages == *b.Messages);
}

}  // namespace

std::shared_ptr<const ExportPieces> ExportPieces::Build(std::shared_ptr<const StateSnapshot> snap,
                                                        Inventories inventories,
                                                        const Configuration& config,
                                                        const ExportPieces* previous,
                                                        const ExportPieces* puzzlesOf, bool gzip) {
  std::shared_ptr<ExportPieces> p(new ExportPieces());
  p->id_ = ++lastPiecesID;
  p->gzip_ = gzip;
  // Only compressed bytes of pieces with gzip may be reused.
  const bool reuse = previous && (!gzip || previous->gzip_);
  const StateSnapshot* old = previous ? previous->snap_.get() : nullptr;
  const bool sameLog = old && old->Log == snap->Log;
  p->log_ = sameLog && reuse ? previous->log_
                             : encodeLog(*snap->Log, old ? old->Log.get() : nullptr,
                                         reuse ? previous->log_.get() : nullptr, gzip);
  // The names part follows the team keys, which an append that brings no new
  // team leaves as they were, and the names of those teams.
  const bool sameKeys = reuse && (sameLog || (p->log_->teams.Size() == previous->log_->teams.Size() &&
                                              snap->Log->Extends(*old->Log)));
  const bool sameNames = old && (old->Names == snap->Names || old->Names->Names == snap->Names->Names);
  p->names_ = sameKeys && sameNames
                  ? previous->names_
                  : encodeNames(*p->log_, *snap->Names, reuse ? previous->names_.get() : nullptr,
                                gzip);
  if (old && reuse && old->Messages == snap->Messages) {
    p->head_ = previous->head_;
    p->headZ_ = previous->headZ_;
  } else {
    p->head_ = encodeHead(config, *snap->Messages);
    if (gzip) p->headZ_ = Deflated::Compress(p->head_);
  }
  const ExportPieces* same = puzzlesOf;
  if (!same && sameLog && SameInventories(previous->inventories_, inventories)) same = previous;
  if (same) {
    p->puzzles_ = same->puzzles_;
  } else {
    p->puzzles_ = encodePuzzles(inventories, *snap->Log, config.Devel);
  }
  if (gzip) p->puzzlesZ_ = same && same->gzip_ ? same->puzzlesZ_ : Deflated::Compress(p->puzzles_);
  p->snap_ = std::move(snap);
  p->inventories_ = std::move(inventories);
  return p;
}

bool SameAwards(const PointsLogVersion& a, const PointsLogVersion& b) {
  if (a.Size() != b.Size()) return false;
  for (size_t i = 0; i < a.Size(); ++i) {
    if (a[i].When != b[i].When || !a[i].Equal(b[i])) return false;
  }
  return true;
}

ExportPieces::TeamEdits ExportPieces::editsFor(const std::string& teamID,
                                               const std::string* selfName,
                                               std::string_view tail,
                                               std::string_view logTail) const {
  TeamEdits e;
  e.registered = selfName != nullptr;
  e.tail = tail;
  e.logTail = logTail;
  const LogPart::Team* own = log_->teams.Find(teamID);

  // The team's own entry goes, and without a "self" entry to follow them, so
  // does the comma after the last of the others.
  const size_t size = names_->json.size();
  if (own) {
    const auto [begin, end] = names_->entry.at(teamID);
    if (selfName || begin == 0 || end < size) {
      e.names.push_back({begin, end - begin, {}});
      if (!selfName && end < size) e.names.push_back({size - 1, 1, {}});
    } else {
      e.names.push_back({begin - 1, end - begin + 1, {}});
    }
  } else if (!selfName && size > 0) {
    e.names.push_back({size - 1, 1, {}});
  }
  if (selfName) {
    e.namesEnd.append(kSelf);
    e.namesEnd.push_back(':');
    platform::AppendJsonString(e.namesEnd, *selfName);
  }
  e.namesEnd.append(R"(},"PointsLog":[)");

  if (own) {
    e.log.reserve(own->keyAt.size());
    for (size_t at : own->keyAt) e.log.push_back({at, own->key.size() + 2, kSelf});
  }
  return e;
}

void ExportPieces::appendViews(std::vector<std::string_view>& out, const TeamEdits& e) const {
  out.push_back(head_);
  AppendEdited(out, names_->json, e.names);
  out.push_back(e.namesEnd);
  AppendEdited(out, log_->json(), e.log);
  if (!e.logTail.empty()) out.push_back(e.logTail);
  const std::string_view end = e.registered ? std::string_view(puzzles_) : kNoPuzzles;
  if (e.tail.empty()) {
    out.push_back(end);
    return;
  }
  out.push_back(end.substr(0, end.size() - 1));
  out.push_back(e.tail);
  out.push_back(end.substr(end.size() - 1));
}

std::string ExportPieces::ForTeam(const std::string& teamID, const std::string* selfName,
                                  std::string_view tail, std::string_view logTail) const {
  const TeamEdits edits = editsFor(teamID, selfName, tail, logTail);
  std::vector<std::string_view> views;
  views.reserve(8 + 2 * edits.log.size());
  appendViews(views, edits);
  size_t size = 0;
  for (std::string_view v : views) size += v.size();
  std::string out;
  out.reserve(size);
  for (std::string_view v : views) out.append(v);
  return out;
}

ExportPieces::Views ExportPieces::ForTeamViews(std::shared_ptr<const ExportPieces> pieces,
                                               const std::string& teamID,
                                               const std::string* selfName,
                                               std::string_view tail,
                                               std::string_view logTail) {
  struct Held {
    std::shared_ptr<const ExportPieces> pieces;
    TeamEdits edits;
  };
  auto held = std::make_shared<Held>();
  held->edits = pieces->editsFor(teamID, selfName, tail, logTail);
  held->pieces = std::move(pieces);
  Views v;
  v.parts.reserve(8 + 2 * held->edits.log.size());
  held->pieces->appendViews(v.parts, held->edits);
  for (std::string_view part : v.parts) v.size += part.size();
  v.keep = std::move(held);
  return v;
}

ExportPieces::Views ExportPieces::GzipForTeam(std::shared_ptr<const ExportPieces> pieces,
                                              const std::string& teamID,
                                              const std::string* selfName,
                                              std::string_view tail,
                                              std::string_view logTail) {
  static const Deflated noPuzzlesZ = Deflated::Compress(kNoPuzzles);
  struct Held {
    std::shared_ptr<const ExportPieces> pieces;
    std::string own;
  };
  auto held = std::make_shared<Held>();
  const ExportPieces& p = *pieces;
  held->pieces = std::move(pieces);
  TeamEdits e = p.editsFor(teamID, selfName, tail, logTail);
  GzipJoin gz;
  gz.Append(p.headZ_, p.head_);
  gz.Append(p.names_->z, p.names_->json, e.names);
  gz.Append(e.namesEnd);
  // Own awards after the shared ones are an edit at the very end, which the
  // join stores on its own.
  if (!e.logTail.empty()) e.log.push_back({p.log_->size, 0, e.logTail});
  gz.Append(p.log_->z, p.log_->json(), e.log);
  const std::string_view end = e.registered ? std::string_view(p.puzzles_) : kNoPuzzles;
  const Edit tailEdit{end.size() - 1, 0, e.tail};
  std::span<const Edit> tailEdits(&tailEdit, e.tail.empty() ? 0 : 1);
  gz.Append(e.registered ? p.puzzlesZ_ : noPuzzlesZ, end, tailEdits);
  Views v;
  std::move(gz).Finish(held->own, v.parts);
  for (std::string_view part : v.parts) v.size += part.size();
  v.keep = std::move(held);
  return v;
}

std::shared_ptr<const ExportPieces> ExportCache::current(
    StateProvider& state, const std::vector<std::shared_ptr<PuzzleProvider>>& providers,
    const Offer& offer, Inventories& inventories, std::shared_ptr<const StateSnapshot>& snap,
    bool mayWait) {
  snap = mayWait ? state.Snapshot() : state.SnapshotIfReady();
  if (!snap) return nullptr;
  inventories.clear();
  inventories.reserve(providers.size());
  for (const auto& provider : providers) inventories.push_back(provider->Inventory());
  offer.Apply(inventories);
  std::shared_ptr<const ExportPieces> pieces;
  {
    std::lock_guard lock(mu_);
    pieces = pieces_;
  }
  if (pieces && SameInventories(pieces->Inventory(), inventories) &&
      sameState(pieces->Snapshot(), *snap)) {
    return pieces;
  }
  return nullptr;
}

std::shared_ptr<const ExportPieces> ExportCache::IfCurrent(
    StateProvider& state, const std::vector<std::shared_ptr<PuzzleProvider>>& providers,
    const Offer& offer) {
  Inventories inventories;
  std::shared_ptr<const StateSnapshot> snap;
  return current(state, providers, offer, inventories, snap, false);
}

std::shared_ptr<const ExportPieces> ExportCache::Current(
    StateProvider& state, const std::vector<std::shared_ptr<PuzzleProvider>>& providers,
    const Configuration& config, const Offer& offer) {
  Inventories inventories;
  std::shared_ptr<const StateSnapshot> snap;
  if (auto pieces = current(state, providers, offer, inventories, snap, true)) return pieces;
  // Requests that find the same change wait for one build rather than
  // encoding the same snapshot again. The state is asked again once the lock
  // is held, so the pieces never go back to a state older than the newest
  // built.
  std::lock_guard build(buildMu_);
  if (auto pieces = current(state, providers, offer, inventories, snap, true)) return pieces;
  std::shared_ptr<const ExportPieces> previous;
  {
    std::lock_guard lock(mu_);
    previous = pieces_;
  }
  auto pieces = ExportPieces::Build(std::move(snap), std::move(inventories), config,
                                    previous.get(), nullptr, true);
  std::lock_guard lock(mu_);
  pieces_ = pieces;
  return pieces;
}

}  // namespace veskd
