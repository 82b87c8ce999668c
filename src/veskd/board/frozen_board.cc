#include "veskd/board/frozen_board.h"

namespace veskd {
namespace {

// The end of the points log in a state document. No JSON string holds this
// text, since a string's quotes are escaped, so it is found only where the
// document's structure puts it.
constexpr std::string_view kLogEnd = R"(],"Puzzles":{)";

}  // namespace

std::shared_ptr<const FrozenBoard> FrozenBoard::Build(std::shared_ptr<const ExportPieces> full,
                                                      platform::UnixTime freeze,
                                                      const Configuration& config) {
  std::shared_ptr<FrozenBoard> board(new FrozenBoard());
  const StateSnapshot& snap = full->Snapshot();
  const PointsLogVersion& log = *snap.Log;
  auto shown = std::make_shared<PointsLogVersion>();
  for (size_t i = 0; i < log.Size(); ++i) {
    if (ShownWhenFrozen(log[i].When, freeze)) {
      shown->Add(log[i]);
      board->shownEnd_ = i + 1;
    } else {
      board->later_[log[i].TeamID].push_back(i);
    }
  }
  // The puzzles unlock by the whole log.
  board->shown_ = ExportPieces::Build(SnapshotWithLog(snap, std::move(shown)), full->Inventory(), config,
                                      nullptr, full.get());
  board->full_ = std::move(full);
  board->freeze_ = freeze;
  board->config_ = config;
  return board;
}

std::string FrozenBoard::ForTeam(const std::string& teamID, const std::string* selfName) const {
  auto later = later_.find(teamID);
  if (later == later_.end()) return shown_->ForTeam(teamID, selfName);
  const std::vector<size_t>& own = later->second;
  const PointsLogVersion& awards = *full_->Snapshot().Log;

  if (own.front() >= shownEnd_) {
    std::string doc = shown_->ForTeam(teamID, selfName);
    const size_t at = doc.rfind(kLogEnd);
    std::string mine;
    bool first = doc[at - 1] == '[';
    award::T a;
    for (size_t i : own) {
      if (!first) mine.push_back(',');
      first = false;
      a = awards[i].Copy();
      a.TeamID = "self";
      a.AppendJSON(mine);
    }
    doc.insert(at, mine);
    return doc;
  }

  // An own award before a shown one moves the keys of the teams after it.
  return ownPieces(teamID)->ForTeam(teamID, selfName);
}

std::shared_ptr<const ExportPieces> FrozenBoard::ownPieces(const std::string& teamID) const {
  {
    std::lock_guard lock(mu_);
    if (auto it = ownPieces_.find(teamID); it != ownPieces_.end()) return it->second;
  }
  const PointsLogVersion& awards = *full_->Snapshot().Log;
  auto log = std::make_shared<PointsLogVersion>();
  for (size_t i = 0; i < awards.Size(); ++i) {
    if (awards[i].TeamID == teamID || ShownWhenFrozen(awards[i].When, freeze_)) {
      log->Add(awards[i]);
    }
  }
  auto pieces = ExportPieces::Build(SnapshotWithLog(full_->Snapshot(), std::move(log)),
                                    full_->Inventory(), config_, shown_.get(), full_.get());
  std::lock_guard lock(mu_);
  if (ownPieces_.size() >= kOwnPieces) ownPieces_.clear();
  ownPieces_.emplace(teamID, pieces);
  return pieces;
}

std::shared_ptr<const ExportPieces> FrozenBoard::KeysOf(const std::string& teamID) const {
  auto later = later_.find(teamID);
  if (later == later_.end() || later->second.front() >= shownEnd_) return shown_;
  return ownPieces(teamID);
}

uint64_t FrozenBoard::Digest(const std::string& teamID, const std::string* selfName) const {
  std::string key = teamID;
  key.push_back('\0');
  if (selfName) key.append("+").append(*selfName);
  {
    std::lock_guard lock(mu_);
    if (auto it = digests_.find(key); it != digests_.end()) return it->second;
  }
  const uint64_t digest = std::hash<std::string>{}(ForTeam(teamID, selfName));
  std::lock_guard lock(mu_);
  if (digests_.size() >= kDigests) digests_.clear();
  digests_.emplace(std::move(key), digest);
  return digest;
}

std::shared_ptr<const FrozenBoard> FreezeCache::Current(std::shared_ptr<const ExportPieces> full,
                                                        platform::UnixTime freeze,
                                                        const Configuration& config) {
  std::lock_guard lock(mu_);
  if (!board_ || &board_->Full() != full.get() || board_->FreezeTime() != freeze) {
    board_ = FrozenBoard::Build(std::move(full), freeze, config);
  }
  return board_;
}

}  // namespace veskd
