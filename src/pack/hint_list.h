// "hints.txt" of a veskball: the hints its puzzles sell, kept at the root of
// the archive beside "answers.txt" and outside content/, which is served to
// any team with the puzzle open. One line per hint, "POINTS COST TEXT", a
// puzzle's hints in the order it offers them (the first line of a puzzle is
// its hint 1). A text may hold any bytes; in the line a backslash is written
// "\\", a line feed "\n" and a carriage return "\r", so every hint stays one
// line for the line reader. A veskball without paid hints has no such list.
//
// Plain functions over their arguments; safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "transpile/puzzle.h"

namespace pack {

inline constexpr std::string_view kHintList = "hints.txt";

// One line of the list.
struct HintLine {
  int64_t Points = 0;
  transpile::PaidHint Hint;
  bool operator==(const HintLine&) const = default;
};

// The line for `hint` of the puzzle worth `points`, ending in a line feed.
std::string FormatHintLine(int64_t points, const transpile::PaidHint& hint);

// A line as the line reader gives it (no line end). Fails on a point value
// or cost that is no number (a cost is never negative), a missing text, or
// a backslash that starts none of the three escapes.
platform::Result<HintLine> ParseHintLine(std::string_view line);

}  // namespace pack
