// A fast reader for the usual award line of the points log: the four fields
// separated by single spaces, printable ASCII, nothing around them. Every
// state export and duplicate check reads the whole log, so the common case
// skips the general reader's Unicode white-space scanning. Pure; thread-safe.
#pragma once

#include <optional>
#include <string_view>

#include "award/award.h"

namespace veskd {

// The award of a line in the usual form, exactly as award::Parse reads it;
// nullopt for any other line, which the caller hands to award::Parse.
std::optional<award::T> ParsePlainAwardLine(std::string_view line);

}  // namespace veskd
