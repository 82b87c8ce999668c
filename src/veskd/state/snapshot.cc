#include "veskd/state/snapshot.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "veskd/content/provider.h"

namespace veskd {

namespace {

constexpr uint32_t kNone = UINT32_MAX;

// An open-addressing hash set of 32-bit ids. What an id stands for, and so
// its hash and equality, is the owner's business: the table holds the ids
// alone, four bytes a slot, and is at most three quarters full.
class IdTable {
 public:
  // The id that `matches`, or kNone.
  template <class Match>
  uint32_t Find(size_t hash, Match matches) const {
    if (slots_.empty()) return kNone;
    const size_t mask = slots_.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      const uint32_t id = slots_[i];
      if (id == kNone || matches(id)) return id;
    }
  }

  // Adds `id`, which is not in the table; `hashOf` gives the hash of any id
  // held, for when the table grows.
  template <class HashOf>
  void Insert(size_t hash, uint32_t id, HashOf hashOf) {
    if ((count_ + 1) * 4 > slots_.size() * 3) {
      std::vector<uint32_t> old(std::max<size_t>(16, slots_.size() * 2), kNone);
      old.swap(slots_);
      for (uint32_t held : old) {
        if (held != kNone) place(hashOf(held), held);
      }
    }
    place(hash, id);
    ++count_;
  }

 private:
  void place(size_t hash, uint32_t id) {
    const size_t mask = slots_.size() - 1;
    size_t i = hash & mask;
    while (slots_[i] != kNone) i = (i + 1) & mask;
    slots_[i] = id;
  }

  std::vector<uint32_t> slots_;
  size_t count_ = 0;
};

size_t hashText(std::string_view t) { return std::hash<std::string_view>{}(t); }

// Team, category and point value mixed into one hash whose low bits are as
// good as its high ones.
size_t hashAward(uint32_t team, uint32_t category, int64_t points) {
  uint64_t x = (uint64_t{team} << 32 | category) ^ (static_cast<uint64_t>(points) * 0x9E3779B97F4A7C15u);
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9u;
  x ^= x >> 27;
  x *= 0x94D049BB133111EBu;
  x ^= x >> 31;
  return static_cast<size_t>(x);
}

}  // namespace

struct PointsLogVersion::Storage {
  // Guards everything below. The records and texts in the chunks are written
  // before the version that reaches them is shared, and not written again.
  mutable std::shared_mutex mu;
  std::vector<std::unique_ptr<Record[]>> records;
  std::vector<std::unique_ptr<std::string[]>> texts;
  size_t size = 0;
  uint32_t textCount = 0;
  IdTable textIndex;   // every distinct team ID and category
  IdTable awardIndex;  // the first award of each team, category and point value
  // Per category, the indexes at which its maximum rose, with the new maximum.
  std::unordered_map<uint32_t, std::vector<std::pair<size_t, int64_t>>> rises;
  std::vector<std::pair<size_t, uint32_t>> teams;  // first award's index, team ID
  std::vector<bool> isTeam;                        // by text

  const Record& record(size_t i) const { return records[i / kChunk][i % kChunk]; }
  const std::string& text(uint32_t id) const { return texts[id / kTextChunk][id % kTextChunk]; }

  uint32_t findText(std::string_view t) const {
    return textIndex.Find(hashText(t), [&](uint32_t id) { return text(id) == t; });
  }
  uint32_t findAward(uint32_t team, uint32_t category, int64_t points) const {
    return awardIndex.Find(hashAward(team, category, points), [&](uint32_t i) {
      const Record& r = record(i);
      return r.team == team && r.category == category && r.points == points;
    });
  }
};

PointsLogVersion::PointsLogVersion() : storage_(std::make_shared<Storage>()) {}

std::string PointsLogVersion::AwardKey(const award::T& a) {
  return fmt::format("{} {} {}", a.TeamID, a.Category, a.Points);
}

award::List PointsLogVersion::Awards() const {
  award::List out;
  out.reserve(size_);
  for (size_t i = 0; i < size_; ++i) {
    const Record& r = records_[i / kChunk][i % kChunk];
    out.emplace_back(r.when, text(r.team), text(r.category), r.points);  // made in place
  }
  return out;
}

bool PointsLogVersion::Holds(const award::T& a) const {
  const Storage& s = *storage_;
  std::shared_lock lock(s.mu);
  const uint32_t team = s.findText(a.TeamID);
  const uint32_t category = s.findText(a.Category);
  if (team == kNone || category == kNone) return false;
  const uint32_t first = s.findAward(team, category, a.Points);
  return first != kNone && first < size_;
}

int64_t PointsLogVersion::Maximum(const std::string& category) const {
  const Storage& s = *storage_;
  std::shared_lock lock(s.mu);
  auto it = s.rises.find(s.findText(category));
  if (it == s.rises.end()) return 0;
  const auto& rises = it->second;
  auto past = std::partition_point(rises.begin(), rises.end(),
                                   [this](const auto& r) { return r.first < size_; });
  return past == rises.begin() ? 0 : std::prev(past)->second;
}

std::vector<std::string> PointsLogVersion::Teams(size_t skip) const {
  const Storage& s = *storage_;
  std::shared_lock lock(s.mu);
  std::vector<std::string> out;
  for (size_t t = skip; t < s.teams.size() && s.teams[t].first < size_; ++t) {
    out.push_back(s.text(s.teams[t].second));
  }
  return out;
}

std::shared_ptr<PointsLogVersion> PointsLogVersion::Extend(size_t keep) const {
  {
    std::shared_lock lock(storage_->mu);
    if (keep == size_ && size_ == storage_->size) {
      std::shared_ptr<PointsLogVersion> next(new PointsLogVersion(*this));
      return next;
    }
  }
  // Dropping awards, or branching off an older version: a storage of its own.
  auto next = std::make_shared<PointsLogVersion>();
  for (size_t i = 0; i < keep; ++i) next->Add((*this)[i]);
  return next;
}

void PointsLogVersion::Add(int64_t when, std::string_view teamID, std::string_view category,
                           int64_t points) {
  bool tip;
  {
    std::shared_lock lock(storage_->mu);
    tip = size_ == storage_->size;
  }
  // Another version has appended to the storage since this one was made:
  // appending here too would write over its awards.
  if (!tip) *this = std::move(*Extend(size_));

  Storage& s = *storage_;
  std::unique_lock lock(s.mu);
  auto intern = [&](std::string_view t) {
    const uint32_t found = s.findText(t);
    if (found != kNone) return found;
    const uint32_t id = s.textCount++;
    if (id % kTextChunk == 0) {
      s.texts.push_back(std::make_unique<std::string[]>(kTextChunk));
      texts_.push_back(s.texts.back().get());
    }
    s.texts[id / kTextChunk][id % kTextChunk].assign(t);
    s.textIndex.Insert(hashText(t), id, [&](uint32_t held) { return hashText(s.text(held)); });
    s.isTeam.push_back(false);
    return id;
  };
  const uint32_t team = intern(teamID);
  const uint32_t cat = intern(category);

  const size_t i = size_;
  if (i % kChunk == 0) {
    s.records.push_back(std::make_unique<Record[]>(kChunk));
    records_.push_back(s.records.back().get());
  }
  s.records[i / kChunk][i % kChunk] = {when, points, team, cat};
  if (s.findAward(team, cat, points) == kNone) {
    s.awardIndex.Insert(hashAward(team, cat, points), static_cast<uint32_t>(i), [&](uint32_t held) {
      const Record& r = s.record(held);
      return hashAward(r.team, r.category, r.points);
    });
  }
  auto& rises = s.rises[cat];
  if (points > (rises.empty() ? 0 : rises.back().second)) rises.emplace_back(i, points);
  if (!s.isTeam[team]) {
    s.isTeam[team] = true;
    s.teams.emplace_back(i, team);
  }
  size_ = s.size = i + 1;
}

std::shared_ptr<const StateSnapshot> ReadSnapshot(StateProvider& state) {
  auto log = std::make_shared<PointsLogVersion>();
  for (const award::T& a : state.PointsLog()) log->Add(a);
  auto names = std::make_shared<TeamNamesVersion>();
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

std::shared_ptr<const StateSnapshot> SnapshotWithLog(const StateSnapshot& full,
                                                     std::shared_ptr<const PointsLogVersion> log) {
  auto snap = std::make_shared<StateSnapshot>();
  snap->Log = std::move(log);
  snap->Names = full.Names;
  snap->Messages = full.Messages;
  return snap;
}

}  // namespace veskd
