// What a display name must be to be registered, and the form in which two
// names are compared to keep them apart on the board.
//
// A name must be valid UTF-8 of at most kMaxTeamName code points as sent,
// white space around it included, since that is what the team file keeps;
// the bound keeps every team's /state and the public standings feed small
// however large a request body may be. Between the white space at its ends,
// which is dropped when a team file is read, it holds no control character
// (U+0000 to U+001F, U+007F to U+009F): a pasted name's final line feed is
// harmless, a line feed inside it is not.
//
// Pure functions; thread-safe.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace veskd {

inline constexpr size_t kMaxTeamName = 100;

// Why `name` cannot be registered, as the registering team is told it, or
// nullopt when it can.
std::optional<std::string> TeamNameProblem(std::string_view name);

}  // namespace veskd
