// The operators' files of a state directory read the way the server reads
// them, for "veskd -check DIR": "hours", "freeze", "teamids.txt" and the rule
// files ("release", "revoked", "divisions", "scoring"), each problem named by its file
// and, where it has one, its line, in the words the server logs when it
// meets the same problem. Files that are absent are no problem: the server
// does without them. Reads only; thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/fs.h"

namespace veskd {

// Every problem in the operators' files of the state directory `dir`, in
// the order of the files above and in line order within a file.
std::vector<std::string> CheckOperatorFiles(const platform::View& dir);

// The problems of the lines of a "teamids.txt" holding `text`: IDs that can
// never register or score, and IDs given twice.
std::vector<std::string> CheckTeamIDs(std::string_view text);

}  // namespace veskd
