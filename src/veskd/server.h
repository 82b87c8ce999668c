// The contest core: one VeskServer built at start-up, holding the
// configuration and the providers, and a small VeskRequestHandler made for
// every request, bound to its participant ID and team ID.
//
// A VeskServer is immutable once built and is shared by all request threads;
// a VeskRequestHandler belongs to one request.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "award/award.h"
#include "veskd/board/ctftime.h"
#include "veskd/board/divisions.h"
#include "veskd/board/export.h"
#include "veskd/board/frozen_board.h"
#include "veskd/board/hints_member.h"
#include "veskd/board/ruled_board.h"
#include "veskd/board/scoring.h"
#include "veskd/board/rules.h"
#include "veskd/content/provider.h"

namespace veskd {

// The document behind "/state".
struct StateExport {
  Configuration Config;
  std::string Messages;
  std::map<std::string, std::string> TeamNames;  // team key -> display name
  award::List PointsLog;                         // team IDs replaced by team keys
  std::map<std::string, std::vector<int64_t>> Puzzles;

  // Compact, HTML-safe, map keys in byte order.
  std::string ToJSON() const;
};

class VeskRequestHandler;

// A team's state document as it is now, joined from the shared pieces.
struct TeamExport {
  std::string TeamID;
  std::shared_ptr<const ExportPieces> Pieces;
  std::optional<std::string> SelfName;  // absent when the team is not registered
  // A strong validator of the document's bytes: it changes whenever they may.
  std::string ETag;
  // The frozen board the document is joined from, when the board is frozen.
  std::shared_ptr<const FrozenBoard> Frozen;
  // Members the contest rules add to this team's document, after the others.
  std::string Tail;
  // Byte for byte what ExportState().ToJSON() writes for the same state,
  // unless the board is frozen.
  std::string JSON() const;
  // The same bytes as views of the shared pieces, with no copy.
  ExportPieces::Views Views() const;
  // Whether the document can be had gzip-encoded.
  bool CanGzip() const { return Frozen ? Frozen->HasGzip() : Pieces->HasGzip(); }
  // The document as one gzip member, as views, and its validator.
  ExportPieces::Views Gzip() const;
  std::string GzipETag() const;
};

// The text of CheckAnswer's error for an answer that no provider accepts;
// the error's kind is kIncorrect.
inline constexpr std::string_view kIncorrectAnswer = "Incorrect answer";

// The refusal of an answer to a puzzle the unlock rule does not open: the
// veskball provider's reply for a category it does not hold, so that a
// locked puzzle cannot be told from a category that is not there.
std::string NoSuchCategory(std::string_view cat);

class VeskServer {
 public:
  VeskServer(Configuration config, std::shared_ptr<ThemeProvider> theme,
             std::shared_ptr<StateProvider> state,
             std::vector<std::shared_ptr<PuzzleProvider>> puzzleProviders,
             std::shared_ptr<const RulesSource> rules = nullptr);

  VeskRequestHandler NewHandler(std::string participantID, std::string teamID) const;

  const std::vector<std::shared_ptr<PuzzleProvider>> PuzzleProviders;
  const std::shared_ptr<ThemeProvider> Theme;
  const std::shared_ptr<StateProvider> State;
  const Configuration Config;
  // The contest rules, or null for none.
  const std::shared_ptr<const RulesSource> Rules;

  // The rules as they apply now, by the store's clock.
  Offer OfferNow() const;

 private:
  friend class VeskRequestHandler;

  // The export's pieces for the current snapshot; the one part of the server
  // that changes after start-up, and it guards itself.
  mutable ExportCache exports_;
  // The frozen board of the current pieces, and the standings feed.
  mutable FreezeCache freezes_;
  mutable FeedCache feeds_;
  // The board under "revoked" of the current pieces.
  mutable RuledCache ruled_;
  // What the awards of the current pieces are worth under "scoring".
  mutable ScoreCache scores_;
  // The "Divisions" member's entries and the feeds of the divisions.
  mutable DivisionsCache divisions_;
  mutable DivisionFeedCache divisionFeeds_;
  // The "Hints" entries every team of the current board is shown.
  mutable HintsCache hints_;
  // The pieces of the board that `teamID` is shown under the rules (`full`
  // itself when nothing is revoked or struck); `revoked` tells whether the
  // team itself is revoked. Unless `mayBuild`, null when they must be built
  // first.
  std::shared_ptr<const ExportPieces> ruledPieces(std::shared_ptr<const ExportPieces> full,
                                                  const Offer& offer, const std::string* teamID,
                                                  bool& revoked, bool mayBuild = true) const;
  // The board of `pieces` frozen now, or null when it is not frozen: asks the
  // store for the freeze time and its clock at every call.
  std::shared_ptr<const FrozenBoard> frozenBoard(std::shared_ptr<const ExportPieces> pieces) const;
  // The same for a revoked team's own pieces, kept for the last one asked.
  std::shared_ptr<const FrozenBoard> ownFrozenBoard(std::shared_ptr<const ExportPieces> pieces) const;
  mutable FreezeCache ownFreezes_;
  // Whether the board is frozen now.
  bool frozenNow() const;
  // Drawn at start-up, so that a validator handed out before a restart never
  // matches a document of the new process.
  const uint64_t etagNonce_;
};

std::shared_ptr<VeskServer> NewVeskServer(
    Configuration config, std::shared_ptr<ThemeProvider> theme,
    std::shared_ptr<StateProvider> state,
    std::vector<std::shared_ptr<PuzzleProvider>> puzzleProviders,
    std::shared_ptr<const RulesSource> rules = nullptr);

class VeskRequestHandler {
 public:
  VeskRequestHandler(const VeskServer& server, std::string participantID, std::string teamID)
      : server_(&server), participantID_(std::move(participantID)), teamID_(std::move(teamID)) {}

  Result<OpenFile> ThemeOpen(const std::string& path) const;
  Result<OpenFile> PuzzlesOpen(const std::string& cat, int64_t points,
                               const std::string& filename) const;
  // The same, deciding whether the puzzle is open by `snap`, a snapshot of
  // the store that the caller already holds.
  Result<OpenFile> PuzzlesOpen(const std::string& cat, int64_t points, const std::string& filename,
                               const StateSnapshot& snap) const;
  // Whether the unlock rule opens the puzzle, by the points log of `snap`
  // and the providers' inventories.
  bool PuzzleOpen(const std::string& cat, int64_t points, const StateSnapshot& snap) const;
  // Whether a provider says the puzzle gives every team its own answers. A
  // provider that does not hold the puzzle says so with kNotExist; when none
  // holds it any more (its category went away since a file of it was
  // opened), nobody can tell, and the answer is that error.
  Result<bool> PerTeam(const std::string& cat, int64_t points) const;
  // Why the contest rules refuse the team's answers to the puzzle unjudged;
  // nothing when they do not.
  std::optional<std::string> AnswerRefusal(const std::string& cat, int64_t points) const;
  // Whether the answer is right, with no side effects; an error when it
  // cannot be judged.
  Result<bool> JudgeAnswer(const std::string& cat, int64_t points,
                           const std::string& answer) const;
  // Awards the points of an answer already judged right: the accepted-answer
  // event, then the award, which may wait for fsync or a full queue.
  Status AwardAnswer(const std::string& cat, int64_t points) const;
  // JudgeAnswer, and AwardAnswer for a right answer; a wrong one fails with
  // kIncorrectAnswer.
  Status CheckAnswer(const std::string& cat, int64_t points, const std::string& answer) const;
  Status Register(const std::string& teamName) const;
  // The hints the first provider that holds the puzzle offers for it; an
  // error of kind kNotExist when none holds it.
  Result<std::vector<PaidHint>> PaidHints(const std::string& cat, int64_t points) const;
  // Whether the team holds hint `n` of the puzzle, and the purchase of it,
  // which may wait for fsync or a full queue.
  bool HintBought(const std::string& cat, int64_t points, int64_t n) const;
  Status BuyHint(const std::string& cat, int64_t points, int64_t n, int64_t cost) const;
  // The export built afresh from the store's plain operations, with no
  // contest rules applied.
  StateExport ExportState() const;
  // The same document from the snapshot's shared pieces; what the team may
  // see of the others while the board is frozen.
  TeamExport SharedExport() const;
  // The same, but only when the shared pieces are already built for the
  // current state; nothing when they must be built first (which may take a
  // while on a large contest).
  std::optional<TeamExport> SharedExportIfBuilt() const;
  // The standings feed, the same for every team, frozen with the board;
  // with `division` (while "divisions" exists) that division's, ranked
  // within it, or null when it is no division.
  std::shared_ptr<const std::string> CtftimeFeed(const std::string& division = {}) const;

  const std::string& ParticipantID() const { return participantID_; }
  const std::string& TeamID() const { return teamID_; }

  // Looks the team ID up in the store once, for Registered to answer from.
  void LookUpTeam();
  // Whether the team ID is registered: as LookUpTeam found, or else as the
  // store says now. An empty ID never is.
  bool Registered() const;

 private:
  // Nothing when !mayBuild and a part of it must be built first.
  std::optional<TeamExport> teamExport(std::shared_ptr<const ExportPieces> pieces,
                                       const Offer& offer, bool mayBuild) const;
  const VeskServer* server_;
  std::string participantID_;
  std::string teamID_;
  std::optional<bool> registered_;
};

}  // namespace veskd
