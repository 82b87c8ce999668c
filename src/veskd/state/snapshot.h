// The contest state as one immutable value: a version of the points log, the
// display names of the teams in it and the broadcast messages. The state store
// hands the same snapshot to every request until one of its files changes, so
// whatever is derived from a snapshot (the export's encoded pieces, an ETag)
// can be kept as long as the snapshot is the current one.
//
// A snapshot and its parts never change once built and may be read from any
// number of threads. Each part is shared between successive snapshots for as
// long as its own file is unchanged, so a consumer tells a change of one part
// by the identity of its pointer.
#pragma once

#include <concepts>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "award/award.h"

namespace veskd {

// One version of the points log: every well-formed award in file order, and
// the tables the contest's rules ask of it. Versions that only append to one
// another share their storage, so the next version after an append costs
// what was appended, not the length of the log.
//
// An award is held as a record of four numbers, its team ID and category as
// indexes into one table of the log's distinct texts, so the storage costs a
// small multiple of the file's size however long the log grows.
class PointsLogVersion {
 public:
  // One award as a version holds it. The texts are the version's own and
  // live as long as any version that shares its storage.
  struct Award {
    int64_t When;
    const std::string& TeamID;
    const std::string& Category;
    int64_t Points;

    award::T Copy() const { return {When, TeamID, Category, Points}; }
    std::string String() const { return Copy().String(); }
    bool Equal(const Award& o) const {
      return Points == o.Points && TeamID == o.TeamID && Category == o.Category;
    }
  };

  // An empty log.
  PointsLogVersion();

  size_t Size() const { return size_; }
  // The award at `i`, below Size().
  Award operator[](size_t i) const {
    const Record& r = records_[i / kChunk][i % kChunk];
    return {r.when, text(r.team), text(r.category), r.points};
  }
  award::List Awards() const;
  // Whether an award equal to `a` (team, category and point value) is in the log.
  bool Holds(const award::T& a) const;
  // The highest point value awarded in `category`, or 0 when none is.
  int64_t Maximum(const std::string& category) const;
  // Every team ID with an award, in the order of its first award, but for
  // the first `skip` of them.
  std::vector<std::string> Teams(size_t skip = 0) const;

  // Whether this version holds all of `older`'s awards, in order, followed
  // by its own: an append to it.
  bool Extends(const PointsLogVersion& older) const {
    return storage_ == older.storage_ && older.size_ <= size_;
  }

  // A new version holding the first `keep` awards of this one, to be added
  // to with Add before it is shared.
  std::shared_ptr<PointsLogVersion> Extend(size_t keep) const;
  // Appends an award; only while the version is being built, by one thread.
  void Add(const award::T& a) { Add(a.When, a.TeamID, a.Category, a.Points); }
  // An award of a version (a template, so that a braced list still means an
  // award::T).
  template <std::same_as<Award> A>
  void Add(const A& a) {
    Add(a.When, a.TeamID, a.Category, a.Points);
  }
  void Add(int64_t when, std::string_view teamID, std::string_view category, int64_t points);

  // Team ID, category and point value joined by spaces, which no field of a
  // well-formed award holds.
  static std::string AwardKey(const award::T& a);

 private:
  struct Record {
    int64_t when;
    int64_t points;
    uint32_t team;      // indexes into the texts
    uint32_t category;
  };
  static constexpr size_t kChunk = 4096;      // records per chunk
  static constexpr size_t kTextChunk = 1024;  // texts per chunk
  struct Storage;

  const std::string& text(uint32_t id) const { return texts_[id / kTextChunk][id % kTextChunk]; }

  std::shared_ptr<Storage> storage_;
  // The storage's chunks as far as this version reaches. Chunks never move,
  // and an append only writes past the end of every version already shared,
  // so a version is read without a lock.
  std::vector<const Record*> records_;
  std::vector<const std::string*> texts_;
  size_t size_ = 0;
};

// The display name of every team that has an award in one version of the
// points log: the trimmed content of its team file, or the empty text when
// the team is not registered or its file cannot be read.
struct TeamNamesVersion {
  std::unordered_map<std::string, std::string> Names;
};

struct StateSnapshot {
  std::shared_ptr<const PointsLogVersion> Log;
  std::shared_ptr<const TeamNamesVersion> Names;
  std::shared_ptr<const std::string> Messages;
  // The points log file as Log was read from it: its line feeds and its
  // bytes, blank, malformed and over-long lines included. They change only
  // with Log. 0 in a snapshot that was not read from the file.
  uint64_t LogFileLines = 0;
  uint64_t LogFileBytes = 0;
};

// Builds a snapshot by asking a provider's plain operations (points log,
// messages, one TeamName per team in the log); what a store without a
// snapshot of its own hands out.
class StateProvider;
std::shared_ptr<const StateSnapshot> ReadSnapshot(StateProvider& state);

// `full` with the points log `log` in place of its own: the names and the
// messages shared.
std::shared_ptr<const StateSnapshot> SnapshotWithLog(const StateSnapshot& full,
                                                     std::shared_ptr<const PointsLogVersion> log);

}  // namespace veskd
