// Which answers a contestant could recover from the unsalted SHA-256 digests
// that puzzle.json carries, by hashing every candidate of a small space: a
// short text, a run of digits, one word of letters. Pure functions,
// thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pack {

// Searching up to 2^40 digests takes minutes on one graphics card.
inline constexpr double kGuessableBits = 40;

// Why `answer` can be found from its digest ("digits only, 2 characters"),
// or nothing when its space is too large to search that way.
std::optional<std::string> GuessableAnswer(std::string_view answer);

}  // namespace pack
