// Paid hints as the store records them: one purchase (a team bought hint N
// of a puzzle for a cost) with its line form "TIME TEAMID CATEGORY POINTS N
// COST" of "hints.log" and of the queue files, and one version of the whole
// log read into an immutable value.
//
// Plain values and functions; a HintsVersion never changes once built and
// may be read from any number of threads.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/error.h"

namespace veskd {

struct HintPurchase {
  int64_t When = 0;  // Unix seconds
  std::string TeamID;
  std::string Category;
  int64_t Points = 0;
  int64_t N = 0;  // 1 for the puzzle's first hint
  int64_t Cost = 0;

  // The line form, without its line feed.
  std::string String() const;
  // Team ID, category, point value and hint number joined by spaces: what
  // tells one hint of one team from another.
  std::string Key() const;
  bool operator==(const HintPurchase&) const = default;
};

// Reads the line form: six fields separated by runs of blanks, white space
// around them ignored; N at least 1 and the cost not negative.
platform::Result<HintPurchase> ParseHintPurchase(std::string_view line);

// The key of hint `n` of puzzle `cat` `points` for `teamID`, as Key() has it.
std::string HintKey(std::string_view teamID, std::string_view cat, int64_t points, int64_t n);

// One version of "hints.log": the first purchase of every hint, in file
// order; later lines for a hint already bought, and malformed lines, are
// left out.
class HintsVersion {
 public:
  // Reads `text`; `malformed` counts the lines left out as unreadable.
  static std::shared_ptr<const HintsVersion> Read(std::string_view text, size_t* malformed = nullptr);
  // No purchase at all.
  static std::shared_ptr<const HintsVersion> Empty();

  const std::vector<HintPurchase>& Purchases() const { return purchases_; }
  bool Holds(const std::string& key) const { return keys_.contains(key); }
  // Unique among the versions this process has made, so that it can stand
  // for the purchases in a validator.
  uint64_t Serial() const { return serial_; }

 private:
  uint64_t serial_ = 0;
  std::vector<HintPurchase> purchases_;
  std::unordered_set<std::string> keys_;
};

}  // namespace veskd
