// What the console shows of "submissions.log": the latest lines, wrong and
// limited answers per team and per puzzle, answers per minute by verdict,
// wrong answers that several teams gave alike (how a shared answer shows),
// and answers to per-team puzzles that were another team's own (how a
// shared answer is known to be one).
//
// The digest follows the file as it grows: each Update reads only the bytes
// appended since the last one (at most kReadStep of them), and starts over
// when the file was replaced, moved away or cut short. Fields are kept as the
// log writes them (escaped), so every text is one line of plain text.
//
// Not thread-safe: the console calls it under its own lock.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "platform/fs.h"

namespace veskd {

struct LoggedSubmission {
  int64_t When = 0;
  std::string Peer, TeamID, ParticipantID, Category;
  int64_t Points = 0;
  std::string Verdict, Answer;
  // The ninth field of a "shared" line: the team whose own answer it was.
  std::string SharedWith = {};
};

class SubmissionDigest {
 public:
  static constexpr size_t kRecent = 2000;        // latest lines kept
  static constexpr size_t kReadStep = 8 << 20;   // bytes read per update at most
  static constexpr size_t kMaxAnswerKeys = 100000;  // distinct wrong answers tracked
  static constexpr size_t kMinutes = 60;

  explicit SubmissionDigest(platform::ViewPtr state) : state_(std::move(state)) {}

  // Reads what was appended since the last call. True when anything changed.
  bool Update();

  struct TeamCounts {
    int64_t Wrong = 0, Limited = 0;
  };
  using PuzzleKey = std::pair<std::string, int64_t>;  // category, point value

  const std::deque<LoggedSubmission>& Recent() const { return recent_; }
  const std::unordered_map<std::string, TeamCounts>& Teams() const { return teams_; }
  const std::map<PuzzleKey, int64_t>& WrongByPuzzle() const { return wrongByPuzzle_; }
  // Per Unix minute (seconds / 60), answers by verdict; the last kMinutes.
  const std::map<int64_t, std::map<std::string, int64_t>>& PerMinute() const { return perMinute_; }

  struct Shared {
    std::string Category;
    int64_t Points;
    std::string Answer;
    std::vector<std::string> Teams;
  };
  // Wrong answers given by two teams or more, most teams first.
  std::vector<Shared> SharedWrongAnswers() const;

  struct Passed {
    std::string Category;
    int64_t Points;
    std::string Team;  // who sent it
    std::string From;  // whose own answer it was
    int64_t Count;     // how often
    int64_t Last;      // the Unix time of the latest
  };
  // The answers of the verdict "shared" by puzzle, sender and owner, those
  // sent most often first.
  std::vector<Passed> PassedAnswers() const;

  // Counts how often the file was read from its start; changes when the
  // digest started over.
  uint64_t Generation() const { return generation_; }
  int64_t Offset() const { return offset_; }

 private:
  void reset();
  void add(std::string_view line);

  platform::ViewPtr state_;
  std::optional<platform::FileInfo> file_;
  int64_t offset_ = 0;
  bool skipping_ = false;  // inside a line longer than kReadStep
  uint64_t generation_ = 0;

  std::deque<LoggedSubmission> recent_;
  std::unordered_map<std::string, TeamCounts> teams_;
  std::map<PuzzleKey, int64_t> wrongByPuzzle_;
  std::map<int64_t, std::map<std::string, int64_t>> perMinute_;
  std::map<std::tuple<std::string, int64_t, std::string>, std::set<std::string>> wrongAnswers_;
  // (category, points, team, owner) -> (count, latest time); at most kMaxAnswerKeys.
  std::map<std::tuple<std::string, int64_t, std::string, std::string>, std::pair<int64_t, int64_t>>
      passed_;
};

}  // namespace veskd
