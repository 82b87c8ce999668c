// What makes a line of "teamids.txt" unusable as a team ID. A team ID is
// typed or pasted by a team and sent in every request, so a listed ID with
// white space in it is a typo that registers (or not) depending on how the
// team's browser sends it and can never be relied on; one with a "/" or a
// control character names no team file; one that is not UTF-8 cannot be
// typed at all. The store warns about such lines when it reads the file and
// refuses to register them. The warnings leave the IDs out: an operator who
// fixes a typo hands the ID out after all, and team IDs stay out of the log.
//
// Pure functions; thread-safe.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veskd {

// Why `id` is no usable team ID ("holds white space", "holds a control
// character", "is not valid UTF-8", "holds \"/\"", "is \".\" or \"..\"",
// "is empty"), or nullopt when it is one.
std::optional<std::string> TeamIDProblem(std::string_view id);

struct TeamIDLineProblem {
  size_t Line = 0;        // counted from 1
  std::string What;       // as TeamIDProblem gives it; empty when Overlong
  bool Overlong = false;  // longer than 65,535 bytes: no later line is read
};

// The unusable lines of `list`, the text of "teamids.txt", in order. Lines
// are read as the registry reads them: a line feed ends one, a carriage
// return before it is dropped, and a line longer than 65,535 bytes ends the
// reading there (which is reported as that line's problem).
std::vector<TeamIDLineProblem> TeamIDListProblems(std::string_view list);

// The log line for `p`: "teamids.txt line N: team ID WHAT; it cannot be
// registered", or for an over-long line "teamids.txt line N: longer than
// 65,535 bytes; no ID from it on can be registered".
std::string TeamIDLineMessage(const TeamIDLineProblem& p);

}  // namespace veskd
