// What "divisions" adds to the board: the "Divisions" member of a state
// document (the division of each team the document names, "self" included),
// and the standings feed of one division, ranked within it.
//
// A DivisionsPart is the member's entries for one set of pieces, encoded
// once and edited per team like the names part of the export. Both caches
// are thread-safe and hand out immutable values.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "veskd/board/ctftime.h"
#include "veskd/board/export.h"
#include "veskd/board/rules.h"
#include "veskd/board/scoring.h"

namespace veskd {

class DivisionsPart {
 public:
  static std::shared_ptr<const DivisionsPart> Build(const ExportPieces& pieces,
                                                    std::shared_ptr<const DivisionRules> divisions);
  // ,"Divisions":{...} for the document of `teamID` made of those pieces;
  // "self" is named only for a registered team.
  std::string MemberFor(const std::string& teamID, bool registered) const;

 private:
  std::string entries_;  // ,"key":"division" for each team in a division, in key order
  std::unordered_map<std::string, std::pair<size_t, size_t>> entry_;  // team ID -> byte range
  std::shared_ptr<const DivisionRules> divisions_;
};

// The parts of the last few pieces asked for.
class DivisionsCache {
 public:
  std::shared_ptr<const DivisionsPart> Current(const ExportPieces& pieces,
                                               std::shared_ptr<const DivisionRules> divisions);

 private:
  static constexpr size_t kKept = 8;
  std::mutex mu_;
  struct Kept {
    uint64_t pieces;
    std::shared_ptr<const DivisionRules> divisions;
    std::shared_ptr<const DivisionsPart> part;
  };
  std::vector<Kept> kept_;  // most recent last
};

// The standings feed of each division, made again only for other pieces or
// other rules.
class DivisionFeedCache {
 public:
  // Null when `name` is no division of `divisions`.
  std::shared_ptr<const std::string> Current(const ExportPieces& pieces,
                                             std::shared_ptr<const DivisionRules> divisions,
                                             const std::string& name, bool devel,
                                             const std::shared_ptr<const ScoringRules>& scoring,
                                             const FeedHints& hints = {});

 private:
  std::mutex mu_;
  uint64_t piecesId_ = 0;
  std::shared_ptr<const DivisionRules> divisions_;
  std::shared_ptr<const ScoringRules> scoring_;
  FeedHints hints_;
  std::shared_ptr<const ScoredLog> scored_;  // of the pieces' log, under scoring_
  std::map<std::string, std::shared_ptr<const std::string>> feeds_;
};

}  // namespace veskd
