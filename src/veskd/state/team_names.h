// What a display name must be to be registered, and the form in which two
// names are compared to keep them apart on the board.
//
// No two teams hold one name: names are compared by their keys, which drop
// the white space at both ends (as shown) and take letter case out as
// platform::FoldCase does (Unicode's simple lower-case mapping, code point
// by code point, and final sigma to sigma). So "ÉQUIPE" and " équipe " are
// one name; "Straße" and "STRASSE" are two (one letter never becomes two),
// as are a precomposed letter and the same letter with a combining mark (no
// normalization) and look-alike letters of two scripts. White space inside
// a name is compared as it is.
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

// The key `name` is compared by; bytes that are not UTF-8 stay as they are.
std::string TeamNameKey(std::string_view name);

}  // namespace veskd
