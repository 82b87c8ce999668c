/*
 * Splits the points log at a freeze time: the shown awards become one set of pieces shared by the
 * teams, and the later ones are kept as indexes by team. Documents, plain or gzip, go through
 * piecesFor, which picks the shared pieces plus a tail of own awards, or pieces built for that
 * team; Digest hashes the joined document. The mutex of a board guards just its two tables and is
 * released while pieces or documents are made.
 */
#include "veskd/board/frozen_board.h"

namespace veskd {

// With award times 10, 30, 20 and a freeze at 20, the shown log holds indexes 0 and 2, shownEnd_
// is 3, and index 1 goes to later_ under its team.
std::shared_ptr<const FrozenBoard> FrozenBoard::Build(std::shared_ptr<const ExportPieces> full,
                                                      platform::UnixTime freeze,
                                                      const Configuration& config, bool gzip,
                                                      const FrozenBoard* previous) {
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
  // Awards made after the freeze mostly leave the shown ones as they were:
  // the same log then keeps its encoded (and compressed) part.
  const ExportPieces* before = nullptr;
  std::shared_ptr<const PointsLogVersion> shownLog = std::move(shown);
  if (previous && previous->freeze_ == freeze && previous->HasGzip() == gzip) {
    before = previous->shown_.get();
    if (SameAwards(*before->Snapshot().Log, *shownLog)) shownLog = before->Snapshot().Log;
  }
  // The puzzles unlock by the whole log.
  board->shown_ = ExportPieces::Build(SnapshotWithLog(snap, std::move(shownLog)),
                                      full->Inventory(), config, before, full.get(), gzip);
  board->full_ = std::move(full);
  board->freeze_ = freeze;
  board->config_ = config;
  return board;
}

std::shared_ptr<const ExportPieces> FrozenBoard::piecesFor(const std::string& teamID,
                                                           std::string& logTail) const {
  auto later = later_.find(teamID);
  if (later == later_.end()) return shown_;
  // Build pushed the indexes in log order, so the front is the smallest and decides alone: with
  // shownEnd_ 3, {1, 5} needs own pieces while {3, 5} can be appended.
  const std::vector<size_t>& own = later->second;
  // An own award before a shown one moves the keys of the teams after it.
  if (own.front() < shownEnd_) return ownPieces(teamID);

  const PointsLogVersion& awards = *full_->Snapshot().Log;
  // With no shown awards the tail starts the list, so its first award takes no comma.
  bool first = shown_->Snapshot().Log->Size() == 0;
  award::T a;
  for (size_t i : own) {
    if (!first) logTail.push_back(',');
    first = false;
    a = awards[i].Copy();
    a.TeamID = "self";
    a.AppendJSON(logTail);
  }
  return shown_;
}

std::string FrozenBoard::ForTeam(const std::string& teamID, const std::string* selfName) const {
  std::string logTail;
  auto pieces = piecesFor(teamID, logTail);
  return pieces->ForTeam(teamID, selfName, {}, logTail);
}

ExportPieces::Views FrozenBoard::Gzip(const std::string& teamID, const std::string* selfName,
                                      std::string_view tail) const {
  std::string logTail;
  auto pieces = piecesFor(teamID, logTail);
  return ExportPieces::GzipForTeam(std::move(pieces), teamID, selfName, tail, logTail);
}

// The lock is dropped during the build, so two threads may encode the same team; emplace keeps the
// first result, and both callers hold valid pieces, even after the table is cleared.
std::shared_ptr<const ExportPieces> FrozenBoard::ownPieces(const std::string& teamID) const {
  {
    std::lock_guard lock(mu_);
    if (auto it = ownPieces_.find(teamID); it != ownPieces_.end()) return it->second;
  }
  const PointsLogVersion& awards = *full_->Snapshot().Log;
  auto log = std::make_shared<PointsLogVersion>();
  // Own later awards keep their place in the log, so team keys count them where they stand.
  for (size_t i = 0; i < awards.Size(); ++i) {
    if (awards[i].TeamID == teamID || ShownWhenFrozen(awards[i].When, freeze_)) {
      log->Add(awards[i]);
    }
  }
  auto pieces = ExportPieces::Build(SnapshotWithLog(full_->Snapshot(), std::move(log)),
                                    full_->Inventory(), config_, shown_.get(), full_.get(),
                                    shown_->HasGzip());
  std::lock_guard lock(mu_);
  if (ownPieces_.size() >= kOwnPieces) ownPieces_.clear();
  ownPieces_.emplace(teamID, pieces);
  return pieces;
}

// Makes the same choice as piecesFor, without joining a tail.
std::shared_ptr<const ExportPieces> FrozenBoard::KeysOf(const std::string& teamID) const {
  auto later = later_.find(teamID);
  if (later == later_.end() || later->second.front() >= shownEnd_) return shown_;
  return ownPieces(teamID);
}

uint64_t FrozenBoard::Digest(const std::string& teamID, const std::string* selfName) const {
  // The "+" tells an empty name from none: team "a" gives "a", NUL, "+" for the first and "a", NUL
  // for the second.
  std::string key = teamID;
  key.push_back('\0');
  if (selfName) key.append("+").append(*selfName);
  {
    std::lock_guard lock(mu_);
    if (auto it = digests_.find(key); it != digests_.end()) return it->second;
  }
  // std::hash promises equal results only within one run of the program.
  const uint64_t digest = std::hash<std::string>{}(ForTeam(teamID, selfName));
  std::lock_guard lock(mu_);
  if (digests_.size() >= kDigests) digests_.clear();
  digests_.emplace(std::move(key), digest);
  return digest;
}

std::shared_ptr<const FrozenBoard> FreezeCache::Current(std::shared_ptr<const ExportPieces> full,
                                                        platform::UnixTime freeze,
                                                        const Configuration& config) {
  // Held through the build, so concurrent callers wait for one board.
  std::lock_guard lock(mu_);
  if (!board_ || &board_->Full() != full.get() || board_->FreezeTime() != freeze) {
    // Read before `full` is moved from, as argument evaluation order is unspecified.
    const bool gzip = full->HasGzip();
    board_ = FrozenBoard::Build(std::move(full), freeze, config, gzip, board_.get());
  }
  return board_;
}

}  // namespace veskd
