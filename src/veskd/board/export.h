// board/: what a team is shown. The state export and its shared pre-encoded
// pieces, the unlock walk, the frozen scoreboard, the standings feed and the
// deflate blocks they are sent in; all of it is derived from a state snapshot
// and the providers' inventories, never read from a file here.
//
// The state export as shared pre-encoded pieces. Everything in "/state" that
// is the same for every team (configuration, messages, the points log under
// team keys, the names, the unlocked lists) is encoded once per snapshot; a
// team's document is then these pieces joined, with the team's own awards
// shown under "self", its own entry left out of the names, and its name
// spliced in as "self". The bytes are those of ExportState().ToJSON().
// Pieces built with gzip keep each shared text compressed as well (see
// deflate.h), so that a team's gzip-encoded document costs the compression of
// its own edits only.
//
// ExportPieces are immutable once built and shared by any number of threads.
// ExportCache holds the pieces of the current snapshot; it is thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "veskd/board/deflate.h"
#include "veskd/board/rules.h"
#include "veskd/content/provider.h"
#include "veskd/state/snapshot.h"
#include "veskd/board/unlock.h"

namespace veskd {

class ExportPieces {
 public:
  // Encodes `snap` for every team. Parts whose inputs are those of `previous`
  // are shared with it rather than encoded again.
  // With `puzzlesOf`, the unlocked lists are those pieces' (of the same
  // inventories) rather than those of the snapshot's log. With `gzip`, the
  // shared texts are compressed too, reusing what `previous` compressed.
  static std::shared_ptr<const ExportPieces> Build(std::shared_ptr<const StateSnapshot> snap,
                                                   Inventories inventories,
                                                   const Configuration& config,
                                                   const ExportPieces* previous,
                                                   const ExportPieces* puzzlesOf = nullptr,
                                                   bool gzip = false);

  // The export for `teamID`; `selfName` is its display name, or null when it
  // is not registered. `tail`, members of the team's own, goes before the
  // document's closing brace (",\"Name\":value..."); `logTail`, awards of
  // its own, after the last award of the points log (each award preceded by
  // a comma unless the log is empty).
  std::string ForTeam(const std::string& teamID, const std::string* selfName,
                      std::string_view tail = {}, std::string_view logTail = {}) const;

  // The same bytes as views, of `pieces` and of memory that `keep` holds;
  // valid while `keep` lives.
  struct Views {
    std::vector<std::string_view> parts;
    size_t size = 0;
    std::shared_ptr<const void> keep;
  };
  static Views ForTeamViews(std::shared_ptr<const ExportPieces> pieces, const std::string& teamID,
                            const std::string* selfName, std::string_view tail = {},
                            std::string_view logTail = {});

  // Whether the pieces were built with gzip.
  bool HasGzip() const { return gzip_; }
  // The same document as one gzip member, as views; only for pieces with gzip.
  static Views GzipForTeam(std::shared_ptr<const ExportPieces> pieces, const std::string& teamID,
                           const std::string* selfName, std::string_view tail = {},
                           std::string_view logTail = {});


  // Unique among the pieces built by this process.
  uint64_t Id() const { return id_; }
  const StateSnapshot& Snapshot() const { return *snap_; }
  const Inventories& Inventory() const { return inventories_; }

  // The points log under team keys. Depends on the points log alone.
  struct LogPart {
    // The awards, comma-separated: the first `size` bytes of a buffer that
    // the parts appended to each other share, each a prefix of the next.
    struct Buffer;
    std::shared_ptr<Buffer> buffer;
    size_t size = 0;
    std::string_view json() const;
    Deflated z;  // empty without gzip
    struct Team {
      std::string key;
      std::vector<size_t> keyAt;  // where each of its awards' quoted key starts
    };
    using TeamMap = std::unordered_map<std::string, Team>;
    // The teams by ID: a table shared by the parts appended to each other,
    // under the teams given awards since it was made. An append copies only
    // the latter, until they are many enough to make a new shared table.
    class Teams {
     public:
      const Team* Find(const std::string& id) const;
      size_t Size() const { return size_; }
      template <typename F>
      void ForEach(F f) const {
        for (const auto& [id, team] : recent_) f(id, team);
        if (!base_) return;
        for (const auto& [id, team] : *base_) {
          if (!recent_.contains(id)) f(id, team);
        }
      }
      // The team, to be given an award; `fresh` tells a team new to the log.
      Team& Touch(const std::string& id, bool& fresh);
      // Moves the recent teams into a new shared table when they are many.
      void Settle();

     private:
      std::shared_ptr<const TeamMap> base_;
      TeamMap recent_;
      size_t size_ = 0;
    };
    Teams teams;
  };
  // "key":"name", entries in key order, each followed by a comma.
  struct NamesPart {
    std::string json;
    Deflated z;
    std::unordered_map<std::string, std::pair<size_t, size_t>> entry;  // team ID -> byte range
  };

  // The team keys of the awards in the pieces, by team ID.
  const LogPart::Teams& TeamKeys() const { return log_->teams; }

 private:
  ExportPieces() = default;

  // A team's document: the shared texts with the team's own edits.
  struct TeamEdits {
    std::vector<Edit> names;  // of names_->json
    std::string namesEnd;     // the "self" entry, and what follows the names
    std::vector<Edit> log;    // of log_->json
    bool registered = false;
    std::string tail;         // before the closing brace
    std::string logTail;      // after the last award
  };
  TeamEdits editsFor(const std::string& teamID, const std::string* selfName,
                     std::string_view tail, std::string_view logTail) const;
  void appendViews(std::vector<std::string_view>& out, const TeamEdits& edits) const;

  uint64_t id_ = 0;
  bool gzip_ = false;
  std::shared_ptr<const StateSnapshot> snap_;
  Inventories inventories_;
  std::string head_;  // up to and including the opening brace of "TeamNames"
  std::shared_ptr<const LogPart> log_;
  std::shared_ptr<const NamesPart> names_;
  std::string puzzles_;  // from the end of the points log to the end of the document
  Deflated headZ_;
  Deflated puzzlesZ_;
};

// Whether `a` and `b` hold the same awards with the same times, in order.
bool SameAwards(const PointsLogVersion& a, const PointsLogVersion& b);

// The pieces of the state as it is now: asks the store for its snapshot and
// the providers for their inventories at every call, and builds new pieces
// (with gzip) only when either has changed. One build runs at a time; a call
// that finds the pieces current never waits for it. The inventories are
// those `offer` offers of the providers' (rules.h).
class ExportCache {
 public:
  std::shared_ptr<const ExportPieces> Current(StateProvider& state,
                                              const std::vector<std::shared_ptr<PuzzleProvider>>& providers,
                                              const Configuration& config,
                                              const Offer& offer = {});
  // The pieces when they are current, or null when they must be built first
  // or when finding the state would wait for a file to be read.
  std::shared_ptr<const ExportPieces> IfCurrent(StateProvider& state,
                                                const std::vector<std::shared_ptr<PuzzleProvider>>& providers,
                                                const Offer& offer = {});

 private:
  std::shared_ptr<const ExportPieces> current(StateProvider& state,
                                              const std::vector<std::shared_ptr<PuzzleProvider>>& providers,
                                              const Offer& offer, Inventories& inventories,
                                              std::shared_ptr<const StateSnapshot>& snap,
                                              bool mayWait);
  std::mutex mu_;  // guards pieces_, held only to read or set it
  std::shared_ptr<const ExportPieces> pieces_;
  std::mutex buildMu_;  // held through a build
};

}  // namespace veskd
