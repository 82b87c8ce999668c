// The "Hints" member of a team's state document: the purchases of hints that
// the document may show, each [time, team key, category, point value, hint
// number, cost]. A team always sees its own, under "self". It sees another
// team's only where the document names that team (so a team whose awards a
// frozen board or the contest rules leave out stays unnamed here too), and,
// on a frozen board, only those made up to the freeze time.
//
// A pure function; safe from any thread.
#pragma once

#include <optional>
#include <string>

#include "platform/clock.h"
#include "veskd/board/export.h"
#include "veskd/state/hints.h"

namespace veskd {

// `,"Hints":[...]` for `teamID`'s document, whose team keys are those of
// `keyed`; empty when the document shows no purchase, so that a contest
// without them keeps its documents as they were.
std::string HintsMember(const HintsVersion& hints, const std::string& teamID,
                        const ExportPieces& keyed, std::optional<platform::UnixTime> freeze);

}  // namespace veskd
