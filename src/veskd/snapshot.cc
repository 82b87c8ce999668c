/*
 * Keeps the points log as append-only storage that several versions share, each seeing only its
 * first size_ awards. Extend makes the next version, Add appends to it, and lookups leave out
 * whatever lies at or past the version's own size. ReadSnapshot uses this to copy a store's log,
 * team names and messages into one snapshot.
 */
#include "veskd/snapshot.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "veskd/provider.h"

namespace veskd {

struct PointsLogVersion::Storage {
  // Guards everything below; the awards in the chunks are written before the
  // version that reaches them is shared, and not written again.
  mutable std::shared_mutex mu;
  // Growing this vector moves the pointers but not the arrays, so the raw pointers that versions
  // hold stay valid.
  std::vector<std::unique_ptr<award::T[]>> chunks;
  size_t size = 0;
  std::unordered_map<std::string, size_t> firstOf;  // award key -> index of its first copy
  // Per category, the indexes at which its maximum rose, with the new maximum.
  std::unordered_map<std::string, std::vector<std::pair<size_t, int64_t>>> rises;
  // Ascending by index, which lets Teams stop at the first entry past its version.
  std::vector<std::pair<size_t, std::string>> teams;  // first award's index, team ID
  std::unordered_set<std::string> teamSet;
};

PointsLogVersion::PointsLogVersion() : storage_(std::make_shared<Storage>()) {}

// The time is left out, so the same team, category and points at another time count as the same
// award.
std::string PointsLogVersion::AwardKey(const award::T& a) {
  return fmt::format("{} {} {}", a.TeamID, a.Category, a.Points);
}

award::List PointsLogVersion::Awards() const {
  award::List out;
  out.reserve(size_);
  for (size_t i = 0; i < size_; ++i) out.push_back((*this)[i]);
  return out;
}

bool PointsLogVersion::Holds(const award::T& a) const {
  std::shared_lock lock(storage_->mu);
  auto it = storage_->firstOf.find(AwardKey(a));
  return it != storage_->firstOf.end() && it->second < size_;
}

int64_t PointsLogVersion::Maximum(const std::string& category) const {
  std::shared_lock lock(storage_->mu);
  auto it = storage_->rises.find(category);
  if (it == storage_->rises.end()) return 0;
  const auto& rises = it->second;
  // Finds the last rise this version can see: with rises (0, 20) and (1, 30), a version of size 1
  // gets 20.
  auto past = std::partition_point(rises.begin(), rises.end(),
                                   [this](const auto& r) { return r.first < size_; });
  return past == rises.begin() ? 0 : std::prev(past)->second;
}

std::vector<std::string> PointsLogVersion::Teams() const {
  std::shared_lock lock(storage_->mu);
  std::vector<std::string> out;
  for (const auto& [first, team] : storage_->teams) {
    if (first >= size_) break;
    out.push_back(team);
  }
  return out;
}

std::shared_ptr<PointsLogVersion> PointsLogVersion::Extend(size_t keep) const {
  {
    std::shared_lock lock(storage_->mu);
    // Only a version that reaches the storage's end may share it; an older one would write over
    // awards that a later version holds.
    if (keep == size_ && size_ == storage_->size) {
      std::shared_ptr<PointsLogVersion> next(new PointsLogVersion(*this));
      return next;
    }
  }
  // Dropping awards, or branching off an older version: a storage of its own.
  auto next = std::make_shared<PointsLogVersion>();
  // `keep` must not exceed size_, as nothing here checks it.
  for (size_t i = 0; i < keep; ++i) next->Add((*this)[i]);
  return next;
}

void PointsLogVersion::Add(award::T a) {
  Storage& s = *storage_;
  std::unique_lock lock(s.mu);
  const size_t i = size_;
  if (i % kChunk == 0) {
    s.chunks.push_back(std::make_unique<award::T[]>(kChunk));
    chunks_.push_back(s.chunks.back().get());
  }
  // A repeated award keeps the index of its first copy, which Holds compares with the size.
  s.firstOf.try_emplace(AwardKey(a), i);
  auto& rises = s.rises[a.Category];
  if (a.Points > (rises.empty() ? 0 : rises.back().second)) rises.emplace_back(i, a.Points);
  if (s.teamSet.insert(a.TeamID).second) s.teams.emplace_back(i, a.TeamID);
  // Moved last, since the indexes above still read its fields.
  chunks_[i / kChunk][i % kChunk] = std::move(a);
  size_ = s.size = i + 1;
}

std::shared_ptr<const StateSnapshot> ReadSnapshot(StateProvider& state) {
  auto log = std::make_shared<PointsLogVersion>();
  for (award::T& a : state.PointsLog()) log->Add(std::move(a));
  auto names = std::make_shared<TeamNamesVersion>();
  // Only teams with awards get an entry, with an empty name if they are not registered.
  for (const std::string& team : log->Teams()) {
    auto name = state.TeamName(team);
    names->Names.emplace(team, name ? std::move(*name) : std::string());
  }
  auto snap = std::make_shared<StateSnapshot>();
  snap->Log = std::move(log);
  snap->Names = std::move(names);
  snap->Messages = std::make_shared<const std::string>(state.Messages());
  return snap;
}

}  // namespace veskd
