/*
 * Derives boards from the full one by filtering its awards through the "revoked" rules and
 * building the pieces again. One result is shared; a revoked team gets another that keeps awards
 * of its own, built when first asked for and stored under a lock. RuledCache holds the latest
 * board and hands it to the next build as a base to extend.
 */
#include "veskd/board/ruled_board.h"

namespace veskd {

std::shared_ptr<const RuledBoard> RuledBoard::Build(std::shared_ptr<const ExportPieces> full,
                                                    std::shared_ptr<const RevokedRules> revoked,
                                                    const Configuration& config,
                                                    const RuledBoard* previous) {
  std::shared_ptr<RuledBoard> board(new RuledBoard());
  const PointsLogVersion& awards = *full->Snapshot().Log;
  // With the same rules and a log that merely grew, the earlier filtering still holds. If 5
  // awards, 1 of them hidden, have become 7, the kept log has 4 entries and the loop reads only
  // indexes 5 and 6.
  const bool append = previous && previous->revoked_ == revoked &&
                      awards.Extends(*previous->full_->Snapshot().Log);
  size_t from = 0;
  std::shared_ptr<PointsLogVersion> log;
  if (append) {
    from = previous->full_->Snapshot().Log->Size();
    log = previous->log_->Extend(previous->log_->Size());
  } else {
    log = std::make_shared<PointsLogVersion>();
  }
  for (size_t i = from; i < awards.Size(); ++i) {
    const auto a = awards[i];
    if (!revoked->Hides(a.TeamID, a.Category, a.Points)) log->Add(a);
  }
  board->log_ = log;
  board->shown_ = ExportPieces::Build(SnapshotWithLog(full->Snapshot(), std::move(log)), full->Inventory(),
                                      config, append ? previous->shown_.get() : nullptr,
                                      full.get(), true);
  board->full_ = std::move(full);
  board->revoked_ = std::move(revoked);
  board->config_ = config;
  return board;
}

std::shared_ptr<const ExportPieces> RuledBoard::ForRevokedIfBuilt(const std::string& teamID) const {
  std::lock_guard lock(mu_);
  auto it = own_.find(teamID);
  return it == own_.end() ? nullptr : it->second;
}

std::shared_ptr<const ExportPieces> RuledBoard::ForRevoked(const std::string& teamID) const {
  if (auto pieces = ForRevokedIfBuilt(teamID)) return pieces;
  const PointsLogVersion& awards = *full_->Snapshot().Log;
  auto log = std::make_shared<PointsLogVersion>();
  for (size_t i = 0; i < awards.Size(); ++i) {
    const auto a = awards[i];
    const bool own = a.TeamID == teamID;
    // The team itself misses only its struck awards, while those hidden from everyone else's rows
    // stay out here too.
    if (own ? !revoked_->Struck(a.TeamID, a.Category, a.Points)
            : !revoked_->Hides(a.TeamID, a.Category, a.Points)) {
      log->Add(a);
    }
  }
  auto pieces = ExportPieces::Build(SnapshotWithLog(full_->Snapshot(), std::move(log)), full_->Inventory(),
                                    config_, shown_.get(), full_.get(), true);
  // The build above runs unlocked, so two threads may both build for one team; emplace keeps the
  // first result, and the later caller returns its own, made from the same inputs.
  std::lock_guard lock(mu_);
  // Bounds the memory; pieces already handed out live on through their shared pointers.
  if (own_.size() >= kOwnPieces) own_.clear();
  own_.emplace(teamID, pieces);
  return pieces;
}

std::shared_ptr<const RuledBoard> RuledCache::IfCurrent(const ExportPieces& full,
                                                        const RevokedRules* revoked) {
  std::lock_guard lock(mu_);
  if (board_ && &board_->Full() == &full && board_->Rules() == revoked) return board_;
  return nullptr;
}

std::shared_ptr<const RuledBoard> RuledCache::Current(std::shared_ptr<const ExportPieces> full,
                                                      std::shared_ptr<const RevokedRules> revoked,
                                                      const Configuration& config) {
  std::lock_guard lock(mu_);
  if (!board_ || &board_->Full() != full.get() || board_->Rules() != revoked.get()) {
    // The old board lives until the assignment, so Build can read it as `previous`.
    board_ = RuledBoard::Build(std::move(full), std::move(revoked), config, board_.get());
  }
  return board_;
}

}  // namespace veskd
