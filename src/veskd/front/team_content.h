// What a team is served of a per-team puzzle's file: the bytes with the
// team's token (board/team_token.h) in place of every marker, streamed, and
// an entity tag of exactly those bytes for that team. A puzzle that is not
// per-team is left alone: its files go to every team as they are, along the
// path they always took.
//
// The entity tag is a digest of the token, the file's name, its
// modification time and its size. It differs from team to team and changes
// with the file (as far as its time or size tell), yet gives away nothing:
// the token cannot be had back from it, and the token itself is 80 bits of a
// keyed digest.
//
// Thread-safe: pure but for the file it is handed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "veskd/content/provider.h"

namespace veskd {

// Makes `file`, opened as `name` from the puzzle worth `points` in `cat` for
// team `teamID`, the team's own copy when `perTeam` (what
// VeskRequestHandler::PerTeam answered) says the puzzle gives every team its
// own answer. Answers the copy's entity tag (with its quotes), or "" when the
// file stays as it is. On an error (`perTeam` is one: the providers cannot
// tell; or the file cannot be measured) `file` is closed.
Result<std::string> MakeTeamCopy(const Result<bool>& perTeam, std::string_view secret,
                                 const std::string& teamID, const std::string& cat, int64_t points,
                                 std::string_view name, OpenFile& file);

}  // namespace veskd
