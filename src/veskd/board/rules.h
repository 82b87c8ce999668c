// The contest rules: the state directory's rule files, each read into an
// immutable part of one shared value when it changes.
//
//   release    "TIME CATEGORY" holds a category back until TIME, "TIME
//              CATEGORY POINTS" one puzzle, "TIME *" every category; TIME is
//              an RFC 3339 time. A line whose time has passed counts no more.
//   revoked    "TEAMID" revokes a team, "TEAMID CATEGORY POINTS" strikes one
//              award; both leave the board, the points log stays as it is.
//   divisions  "DIVISION TEAMID...": the teams of a division, several lines
//              per division allowed; a team counts in the first it is in.
//
// Fields are separated by spaces or tabs. A field in double quotes may hold
// white space (a backslash keeps the next character, so "\"" and "\\"); an
// unquoted "#" field starts a comment that runs to the end of the line.
// Team IDs and categories are compared byte for byte. A line that cannot be
// read is logged with its file and number and skipped.
//
// ContestRules and its parts are immutable once built and shared by any
// number of threads. RulesSource is thread-safe: one thread (the state
// store's maintenance thread) updates it, any number read it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/clock.h"
#include "veskd/board/scoring.h"
#include "veskd/board/unlock.h"
#include "veskd/state/rule_files.h"
#include "veskd/state/schedule.h"

namespace veskd {

// The reply to an answer or a registration from a revoked team.
inline constexpr std::string_view kRevokedTeam = "This team ID has been revoked";

class ReleaseRules {
 public:
  // Reads the text of "release"; every line skipped is described in `notes`.
  static std::shared_ptr<const ReleaseRules> Read(std::string_view text,
                                                  std::vector<std::string>& notes);

  bool CategoryHeld(const std::string& cat, platform::UnixTime now) const;
  bool PuzzleHeld(const std::string& cat, int64_t points, platform::UnixTime now) const;
  // Takes the categories held back at `now` out of `inventory`, and cuts a
  // category's list before its first puzzle held back (marking it Held).
  void Apply(std::vector<Category>& inventory, platform::UnixTime now) const;
  // Whether Apply would change `inventory` at `now`.
  bool Changes(const std::vector<Category>& inventory, platform::UnixTime now) const;
  // Whether some line's time is still to come at `now`.
  bool Pending(platform::UnixTime now) const { return !times_.empty() && now < times_.back(); }
  // The earliest release time after `now`; none once every line has passed.
  std::optional<platform::UnixTime> Next(platform::UnixTime now) const;

 private:
  // Where `c`'s list is cut at `now`: the index of its first puzzle held back.
  std::optional<size_t> cut(const Category& c, platform::UnixTime now) const;

  std::optional<platform::UnixTime> all_;  // the latest "*" line
  std::unordered_map<std::string, platform::UnixTime> categories_;  // the latest line of each
  // A category's listed puzzles by point value, each with its latest time.
  std::unordered_map<std::string, std::vector<std::pair<int64_t, platform::UnixTime>>> puzzles_;
  std::vector<platform::UnixTime> times_;  // every time, ascending, once each
};

class RevokedRules {
 public:
  static std::shared_ptr<const RevokedRules> Read(std::string_view text,
                                                  std::vector<std::string>& notes);

  bool Revoked(std::string_view teamID) const { return teams_.contains(std::string(teamID)); }
  // Whether an award leaves the board: its team is revoked or it is struck.
  bool Hides(std::string_view teamID, std::string_view cat, int64_t points) const;
  bool Empty() const { return teams_.empty() && struck_.empty(); }

  // In line order, for the log.
  const std::vector<std::string>& TeamsInOrder() const { return teamOrder_; }
  // Each struck award as "TEAMID CATEGORY POINTS" (the fields as read).
  const std::vector<std::string>& StruckInOrder() const { return struckOrder_; }
  bool HasStruck(const std::string& key) const { return struck_.contains(key); }
  bool Struck(std::string_view teamID, std::string_view cat, int64_t points) const;

 private:
  std::unordered_set<std::string> teams_;
  std::unordered_set<std::string> struck_;  // team ID, category, points, NUL-separated
  std::vector<std::string> teamOrder_, struckOrder_;
};

class DivisionRules {
 public:
  static std::shared_ptr<const DivisionRules> Read(std::string_view text,
                                                   std::vector<std::string>& notes);

  // The division of `teamID`, or null for a team in none.
  const std::string* Of(std::string_view teamID) const;
  bool Has(std::string_view name) const;
  // In the order of their first lines.
  const std::vector<std::string>& Names() const { return names_; }

 private:
  std::vector<std::string> names_;
  std::unordered_map<std::string, size_t> teams_;  // team ID -> index into names_
};

// The three parts; a part is null while its file is absent.
struct ContestRules {
  std::shared_ptr<const ReleaseRules> release;
  std::shared_ptr<const RevokedRules> revoked;
  std::shared_ptr<const DivisionRules> divisions;
  std::shared_ptr<const ScoringRules> scoring;
};

// The rules as applied to one request at one moment. With no rules the
// providers' inventories are offered as they are.
struct Offer {
  std::shared_ptr<const ContestRules> rules;
  platform::UnixTime now;

  // Inventories that the rules change are replaced by changed copies.
  void Apply(Inventories& inventories) const;
  // Why an answer from `teamID` to the puzzle is refused, before it is
  // judged; nothing when the rules let it be judged.
  std::optional<std::string> AnswerRefusal(const std::string& teamID, const std::string& cat,
                                           int64_t points) const;
  // Why a registration of `teamID` is refused; nothing when it is not.
  std::optional<std::string> RegisterRefusal(const std::string& teamID) const;
};

// Adds the next release time to `s` (by its Now) when "release" exists.
void AddNextRelease(const ContestRules* rules, ContestSchedule& s);

// The current rules, rebuilt from the rule files by Update.
class RulesSource {
 public:
  // Reads the files that differ from those of the last call, logs each line
  // skipped, what a revocation file's change revokes, restores and strikes,
  // and each file that cannot be read (whose rules stay as last read).
  void Update(const RuleFiles& files);
  // Null while no rule file exists.
  std::shared_ptr<const ContestRules> Current() const {
    std::lock_guard lock(mu_);
    return current_;
  }

 private:
  mutable std::mutex mu_;
  std::shared_ptr<const ContestRules> current_;
  // The updating thread's own.
  RuleFiles last_;
  ContestRules parts_;
};

}  // namespace veskd
