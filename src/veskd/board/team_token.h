// Per-team answers. A puzzle may give every team its own answer: its author
// writes the marker below where the team's token belongs (in an answer, the
// body, a file), and the server puts the token of the team that asks there.
// The token is derived from the contest's answer secret (state/answer_secret.h),
// so it cannot be guessed from the team ID, and it has the marker's length,
// so sizes and offsets of what holds it stay as the author made them.
//
// Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "transpile/puzzle.h"

namespace veskd {

// What an author writes in place of the team's token ("VESKTEAMTOKEN___"):
// the compiler checks per-team answers for it, the server replaces it.
inline constexpr std::string_view kTeamTokenMarker = transpile::kTeamTokenMarker;

// The token of team `teamID` for the puzzle worth `points` in `category`:
// kTeamTokenMarker.size() characters of lowercase base32 (a-z, 2-7) of the
// first 80 bits of HMAC-SHA-256 keyed with `secret` over
//
//   u64be(len(teamID)) teamID u64be(len(category)) category i64be(points)
//
// Each text carries its length, so no two (team, category, points) triples
// share a message whatever bytes the names hold.
std::string TeamToken(std::string_view secret, std::string_view teamID,
                      std::string_view category, int64_t points);

}  // namespace veskd
