// The lists a veskball carries beside its content ("puzzles.txt",
// "answers.txt") are read once, when the veskball is, within fixed bounds:
// a veskball of a few kilobytes may inflate to gigabytes of lines, and a
// list past the bounds refuses the whole veskball rather than slowing every
// request that would read it.
//
// AnswerIndex holds the lines of "answers.txt" ("%d %s", one accepted answer
// each) as a hash set, so that judging an answer is one lookup whatever the
// length of the file; it gives the same verdicts as looking for the line
// "POINTS ANSWER" in the file with the line reader. Immutable once built and
// safe to share between threads.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/error.h"
#include "platform/fs.h"

namespace veskd {

// The bounds of one list: its inflated bytes and its lines.
inline constexpr int64_t kMaxListBytes = int64_t{16} << 20;
inline constexpr size_t kMaxListLines = size_t{1} << 20;

// Reads the list `name` from `in`, whose declared size is `declaredSize`,
// giving `line` every line as the line reader gives it (so it ends, as
// there, at an over-long line or a read error). Fails, naming the list and
// the bound, when the list is larger than kMaxListBytes or holds more than
// kMaxListLines lines.
platform::Status ReadList(platform::ReadSeekCloser& in, std::string_view name,
                          int64_t declaredSize,
                          const std::function<void(std::string_view)>& line);

class AnswerIndex {
 public:
  // The index of the "answers.txt" in `in`; fails as ReadList does. The
  // answers of the puzzles in `ignoreCase` (the veskball's
  // "answer-case.txt") are judged with letter case folded.
  static platform::Result<std::shared_ptr<const AnswerIndex>> Read(
      platform::ReadSeekCloser& in, int64_t declaredSize, std::set<int64_t> ignoreCase = {});
  // The set views into text_, so the index stays where it was built.
  AnswerIndex(const AnswerIndex&) = delete;
  AnswerIndex& operator=(const AnswerIndex&) = delete;

  // Whether the file holds the line "POINTS ANSWER"; for a puzzle that
  // ignores letter case, such a line once both answers are folded.
  bool Contains(int64_t points, std::string_view answer) const;

 private:
  AnswerIndex() = default;

  std::string text_;  // every line, one after another; lines_ views into it
  std::unordered_set<std::string_view> lines_;
  std::set<int64_t> ignoreCase_;
  // The lines of those puzzles with the answer folded ("POINTS folded").
  std::unordered_set<std::string> folded_;
};

}  // namespace veskd
