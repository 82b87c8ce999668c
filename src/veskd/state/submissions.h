// The submissions log: one line in "submissions.log" for every judged answer
// (right, wrong, refused or limited), so operators can look for shared
// answers and guessing after the fact.
//
// A line holds eight fields separated by tabs: the Unix time in seconds, the
// peer's address, the team ID, the participant ID, the category, the point
// value, the verdict and the submitted text; a line of the verdict "shared"
// (another registered team's own answer to a per-team puzzle) has a ninth,
// that team's ID. Text fields are escaped so that a
// submission is always exactly one line: "\\" for a backslash, "\t", "\n",
// "\r", "\xHH" for other control bytes and for bytes that are not UTF-8, and
// "\uHHHH" for the C1 controls and the Unicode line and paragraph separators.
//
// The functions here are pure and thread-safe; the store's maintenance
// thread writes the lines (State::LogSubmission).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace veskd {

inline constexpr std::string_view kVerdictRight = "right";
inline constexpr std::string_view kVerdictWrong = "wrong";
inline constexpr std::string_view kVerdictRefused = "refused";
inline constexpr std::string_view kVerdictLimited = "limited";
inline constexpr std::string_view kVerdictShared = "shared";

struct Submission {
  int64_t When = 0;
  std::string Peer;
  std::string TeamID;
  std::string ParticipantID;
  std::string Category;
  int64_t Points = 0;
  std::string_view Verdict;  // one of the kVerdict constants
  std::string Answer;
  // The team whose own answer it is, for the verdict kVerdictShared.
  std::string SharedWith = {};
};

// Appends `text` escaped as described above.
void AppendSubmissionField(std::string& out, std::string_view text);

// Appends the submission's line, line feed included.
void AppendSubmissionLine(std::string& out, const Submission& s);

}  // namespace veskd
