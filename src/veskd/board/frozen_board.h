// The scoreboard under a freeze. Once the freeze time has passed, a team's
// state document shows the awards made up to the freeze time (an award's time
// at or before it) and, whenever made, the team's own; nothing of the awards
// it does not show reaches the document: not their number, not the name of a
// team whose first award is among them, and no team key moved by them. The
// unlocked lists still follow the whole points log.
//
// Team keys follow the document the team sees: the index of a team's first
// award among the awards shown to the asking team. The shared part is the
// log of shown awards with those keys; a team whose own later awards all come
// after the last shown award in the log (the usual case, as the log grows in
// time order) gets it with its awards appended, which moves no key. Only a
// team with an own later award before a shown one gets pieces of its own,
// encoded at its first request.
//
// A document's validator is a digest of its bytes, so that awards it does not
// show leave it as it is; the board keeps each team's digest once made, and
// so answers a request that holds it without joining the document again.
//
// A board built with gzip keeps its shared texts compressed as the unfrozen
// pieces do (export.h), so a team's gzip-encoded document costs the
// compression of its own edits only; a board built again while the freeze
// time and the shown awards stay as they were takes over the compressed
// texts of the one before.
//
// A FrozenBoard's view of the log is immutable once built, its two tables
// guard themselves, and it is shared by any number of threads; FreezeCache is
// thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/clock.h"
#include "veskd/board/export.h"

namespace veskd {

// Whether an award made at `when` (Unix seconds) shows on a board frozen at `freeze`.
inline bool ShownWhenFrozen(int64_t when, platform::UnixTime freeze) {
  return platform::UnixTime{when, 0} <= freeze;
}

class FrozenBoard {
 public:
  // The board of `full` (the pieces of the whole log) frozen at `freeze`,
  // with gzip (which `full` must have too) or without. With `previous`, a
  // board of the same freeze time, what it encoded for the same shown awards
  // is shared rather than encoded again.
  static std::shared_ptr<const FrozenBoard> Build(std::shared_ptr<const ExportPieces> full,
                                                  platform::UnixTime freeze,
                                                  const Configuration& config, bool gzip = false,
                                                  const FrozenBoard* previous = nullptr);

  // The document for `teamID`, as ExportPieces::ForTeam has it.
  std::string ForTeam(const std::string& teamID, const std::string* selfName) const;
  // Whether the board was built with gzip.
  bool HasGzip() const { return shown_->HasGzip(); }
  // The same document with `tail` before its closing brace, as one gzip
  // member; only for a board with gzip.
  ExportPieces::Views Gzip(const std::string& teamID, const std::string* selfName,
                           std::string_view tail) const;
  // A digest of the bytes of that document.
  uint64_t Digest(const std::string& teamID, const std::string* selfName) const;

  // The pieces of the awards everyone is shown, under their keys, with the
  // unlocked lists of the whole log.
  const ExportPieces& Shown() const { return *shown_; }
  const ExportPieces& Full() const { return *full_; }
  platform::UnixTime FreezeTime() const { return freeze_; }
  // The pieces whose team keys the document for `teamID` has.
  std::shared_ptr<const ExportPieces> KeysOf(const std::string& teamID) const;

 private:
  FrozenBoard() = default;
  // The pieces of a team with an own later award ahead of a shown one.
  std::shared_ptr<const ExportPieces> ownPieces(const std::string& teamID) const;

  // The pieces the document of `teamID` is joined from, and into `logTail`
  // the team's own awards that follow the shown ones.
  std::shared_ptr<const ExportPieces> piecesFor(const std::string& teamID,
                                                std::string& logTail) const;

  std::shared_ptr<const ExportPieces> full_;
  std::shared_ptr<const ExportPieces> shown_;
  platform::UnixTime freeze_;
  Configuration config_;
  // Team ID -> the indexes in the whole log of its awards made after the freeze.
  std::unordered_map<std::string, std::vector<size_t>> later_;
  // One past the index in the whole log of the last shown award; 0 for none.
  size_t shownEnd_ = 0;

  // Pieces of the teams with an own later award ahead of a shown one, and
  // the digests made so far (by team ID, a NUL, and "+" and the display name
  // when registered). Both are bounded: past the bound, a table starts over.
  static constexpr size_t kOwnPieces = 64;
  static constexpr size_t kDigests = 100000;
  mutable std::mutex mu_;
  mutable std::unordered_map<std::string, std::shared_ptr<const ExportPieces>> ownPieces_;
  mutable std::unordered_map<std::string, uint64_t> digests_;
};

// The frozen board of the current pieces, built again only when they or the
// freeze time change.
class FreezeCache {
 public:
  std::shared_ptr<const FrozenBoard> Current(std::shared_ptr<const ExportPieces> full,
                                             platform::UnixTime freeze,
                                             const Configuration& config);

 private:
  std::mutex mu_;
  std::shared_ptr<const FrozenBoard> board_;
};

}  // namespace veskd
