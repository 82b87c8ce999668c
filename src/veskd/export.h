// The state export as shared pre-encoded pieces. Everything in "/state" that
// is the same for every team (configuration, messages, the points log under
// team keys, the names, the unlocked lists) is encoded once per snapshot; a
// team's document is then these pieces joined, with the team's own awards
// shown under "self", its own entry left out of the names, and its name
// spliced in as "self". The bytes are those of ExportState().ToJSON().
//
// ExportPieces are immutable once built and shared by any number of threads.
// ExportCache holds the pieces of the current snapshot; it is thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "veskd/provider.h"
#include "veskd/snapshot.h"
#include "veskd/unlock.h"

namespace veskd {

class ExportPieces {
 public:
  // Encodes `snap` for every team. Parts whose inputs are those of `previous`
  // are shared with it rather than encoded again.
  // With `puzzlesOf`, the unlocked lists are those pieces' (of the same
  // inventories) rather than those of the snapshot's log.
  static std::shared_ptr<const ExportPieces> Build(std::shared_ptr<const StateSnapshot> snap,
                                                   Inventories inventories,
                                                   const Configuration& config,
                                                   const ExportPieces* previous,
                                                   const ExportPieces* puzzlesOf = nullptr);

  // The export for `teamID`; `selfName` is its display name, or null when it
  // is not registered.
  std::string ForTeam(const std::string& teamID, const std::string* selfName) const;

  // Unique among the pieces built by this process.
  uint64_t Id() const { return id_; }
  const StateSnapshot& Snapshot() const { return *snap_; }
  const Inventories& Inventory() const { return inventories_; }

  // The points log under team keys. Depends on the points log alone.
  struct LogPart {
    std::string json;  // the awards, comma-separated
    struct Team {
      std::string key;
      std::vector<size_t> keyAt;  // where each of its awards' quoted key starts
    };
    std::unordered_map<std::string, Team> teams;
  };
  // "key":"name", entries in key order, each followed by a comma.
  struct NamesPart {
    std::string json;
    std::unordered_map<std::string, std::pair<size_t, size_t>> entry;  // team ID -> byte range
  };

 private:
  ExportPieces() = default;

  uint64_t id_ = 0;
  std::shared_ptr<const StateSnapshot> snap_;
  Inventories inventories_;
  std::string head_;  // up to and including the opening brace of "TeamNames"
  std::shared_ptr<const LogPart> log_;
  std::shared_ptr<const NamesPart> names_;
  std::string puzzles_;  // from the end of the points log to the end of the document
};

// The pieces of the state as it is now: asks the store for its snapshot and
// the providers for their inventories at every call, and builds new pieces
// only when either has changed.
class ExportCache {
 public:
  std::shared_ptr<const ExportPieces> Current(StateProvider& state,
                                              const std::vector<std::shared_ptr<PuzzleProvider>>& providers,
                                              const Configuration& config);

 private:
  std::mutex mu_;
  std::shared_ptr<const ExportPieces> pieces_;
};

}  // namespace veskd
