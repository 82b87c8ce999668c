// Judging answers to per-team puzzles. Such a puzzle's answers are templates
// that hold kTeamTokenMarker where a team's token belongs; a team's answer
// is right when it is a template with the team's own token in the marker's
// place. Since the token has a fixed length and alphabet, the submitted text
// is turned back into a template by putting the marker where the token
// stands, and the template is judged as the providers judge any answer.
//
// An answer that is another registered team's is told apart: every run of
// token characters in it is looked up in an index from token to team for
// the puzzle, so that judging costs the same however many teams there are.
// The index covers the issued team IDs of "teamids.txt" (a team registers
// under one of them) and is built for a puzzle the first time an answer to
// it needs it, and again once "teamids.txt" changes; whether the team found
// is registered is asked at the time of the answer.
//
// Thread-safe: the indexes are immutable once built and shared under a mutex.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/fs.h"
#include "veskd/state/file_version.h"

namespace veskd {

class TeamAnswers {
 public:
  // `secret` is the contest's answer secret; `stateDir` holds "teamids.txt".
  TeamAnswers(std::string secret, platform::ViewPtr stateDir);
  TeamAnswers(const TeamAnswers&) = delete;
  TeamAnswers& operator=(const TeamAnswers&) = delete;

  // The token of `teamID` for the puzzle.
  std::string Token(std::string_view teamID, std::string_view cat, int64_t points) const;

  struct Verdict {
    bool right = false;
    // When not right: the registered team other than the one answering whose
    // own answer this is; empty when it is nobody's.
    std::string sharedWith;
  };
  // Judges a template answer as the providers do; an error when it cannot be judged.
  using TemplateJudge = std::function<platform::Result<bool>(const std::string&)>;
  // Whether a team ID is registered now.
  using Registered = std::function<bool(const std::string&)>;

  // The verdict on `answer` from team `teamID` to the per-team puzzle.
  // An answer that holds the marker itself is wrong and nobody's. The
  // judge's error, when it cannot judge, is returned as it is.
  platform::Result<Verdict> Judge(const std::string& teamID, const std::string& cat,
                                  int64_t points, std::string_view answer,
                                  const TemplateJudge& judge, const Registered& registered);

  // Answers longer than this are judged for the answering team only: no
  // line of a veskball's "answers.txt" is longer, so none is another's.
  static constexpr size_t kMaxSharedScan = 65535;
  // Teams whose tokens an answer holds that are judged at most for it.
  static constexpr size_t kMaxHolders = 4;

 private:
  // The issued team IDs as last read, and the version of "teamids.txt" read.
  struct IssuedIDs {
    FileVersion file;
    std::vector<std::string> ids;
  };
  // One puzzle's tokens, each with the issued ID it belongs to.
  struct Index;

  std::shared_ptr<const IssuedIDs> issued();
  std::shared_ptr<const Index> index(const std::string& cat, int64_t points);

  const std::string secret_;
  const platform::ViewPtr stateDir_;
  std::mutex mu_;
  std::shared_ptr<const IssuedIDs> issued_;  // guarded by mu_
  std::map<std::pair<std::string, int64_t>, std::shared_ptr<const Index>> indexes_;  // mu_
};

// `text` with every occurrence of `from` replaced by `to`, left to right.
std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to);

}  // namespace veskd
