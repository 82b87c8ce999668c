// The board under "revoked": the pieces of the awards the rules leave on it,
// that is all but those of revoked teams and those struck, as though they had
// never been made: no key, no name, no points. The unlocked lists stay those
// of the whole points log, so a puzzle once open stays open. A revoked team
// is shown its own awards still (but for struck ones), among the others as
// everybody sees them, in pieces of its own made at its first request.
//
// After an append to the points log under the same rules, the board's log is
// extended with the new awards it shows rather than filtered again, so that
// the pieces are encoded as an append too.
//
// A RuledBoard is immutable once built (its table of revoked teams' pieces
// guards itself) and shared by any number of threads; RuledCache is
// thread-safe.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "veskd/board/export.h"
#include "veskd/board/rules.h"

namespace veskd {

class RuledBoard {
 public:
  // The board of `full` (the pieces of the whole log) under `revoked`;
  // `previous`, if any, is the board of earlier pieces.
  static std::shared_ptr<const RuledBoard> Build(std::shared_ptr<const ExportPieces> full,
                                                 std::shared_ptr<const RevokedRules> revoked,
                                                 const Configuration& config,
                                                 const RuledBoard* previous);

  // The pieces everyone but a revoked team is shown.
  const std::shared_ptr<const ExportPieces>& Shown() const { return shown_; }
  // The pieces `teamID`, a revoked team, is shown.
  std::shared_ptr<const ExportPieces> ForRevoked(const std::string& teamID) const;
  // The same when they are built already; null otherwise.
  std::shared_ptr<const ExportPieces> ForRevokedIfBuilt(const std::string& teamID) const;

  const ExportPieces& Full() const { return *full_; }
  const RevokedRules* Rules() const { return revoked_.get(); }

 private:
  RuledBoard() = default;

  std::shared_ptr<const ExportPieces> full_;
  std::shared_ptr<const RevokedRules> revoked_;
  Configuration config_;
  std::shared_ptr<const PointsLogVersion> log_;  // the shown awards
  std::shared_ptr<const ExportPieces> shown_;

  static constexpr size_t kOwnPieces = 64;
  mutable std::mutex mu_;
  mutable std::unordered_map<std::string, std::shared_ptr<const ExportPieces>> own_;
};

// The board of the current pieces and rules, built again only when either
// changes.
class RuledCache {
 public:
  std::shared_ptr<const RuledBoard> Current(std::shared_ptr<const ExportPieces> full,
                                            std::shared_ptr<const RevokedRules> revoked,
                                            const Configuration& config);
  // The board when it is built for `full` and `revoked`; null otherwise.
  std::shared_ptr<const RuledBoard> IfCurrent(const ExportPieces& full,
                                              const RevokedRules* revoked);

 private:
  std::mutex mu_;
  std::shared_ptr<const RuledBoard> board_;
};

}  // namespace veskd
