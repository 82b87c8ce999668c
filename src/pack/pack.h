// Compiles a puzzle source tree into veskballs: one ZIP archive per category
// holding "puzzles.txt", "answers.txt", "answer-case.txt" when some puzzle
// ignores letter case, "hints.txt" (hint_list.h) when some puzzle sells
// hints, "answer-per-team.txt" when some puzzle gives every team its own
// answers, and, for every puzzle N, "content/N/puzzle.json" and each file
// the puzzle offers under the name it offers it by. The puzzle.json that
// contestants download keeps the answer hashes (but for per-team puzzles)
// and carries no answers, no paid hints and an empty debug section.
//
// The output is reproducible: entries come in a fixed order (the two lists,
// then the puzzles by ascending point value, each with its puzzle.json and
// then its files in the order offered) and all carry the time in Options.
//
// Packing touches only its arguments; separate packs may run on separate threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/error.h"
#include "platform/fs.h"
#include "transpile/category.h"
#include "transpile/puzzle.h"

namespace pack {

// The list of a veskball's puzzles whose answers are judged with letter case
// folded ("answer-case: insensitive"), one point value a line, after
// "answers.txt"; absent when there is none.
inline constexpr std::string_view kAnswerCaseList = "answer-case.txt";

// The list of a veskball's puzzles that give every team its own answers
// ("answer-per-team: yes"), one point value a line, after the other lists;
// absent when there is none. Their lines in "answers.txt" hold the marker
// (transpile::kTeamTokenMarker) where a team's token belongs, and their
// puzzle.json has no answer digests.
inline constexpr std::string_view kPerTeamList = "answer-per-team.txt";

// 1980-01-01T00:00:00Z, the earliest time a ZIP entry records.
inline const platform::Time kDefaultEntryTime = platform::FromUnix(315532800);

struct Options {
  platform::Time entryTime = kDefaultEntryTime;
  // The tree as the user named it, to place problems in messages
  // ("examples/basics/2: ..."); empty names them relative to the tree.
  std::string tree;
  // Whether puzzle.json keeps the answers' SHA-256 digests. They are
  // unsalted, so an answer from a small space is found from its digest; with
  // them kept, packing warns for each such answer.
  bool answerHashes = true;
  // Whether a puzzle without answers is packed (with a warning) rather than
  // refused: it can never be solved, so it blocks its category for good.
  bool allowUnanswerable = false;
};

// What packing says of one compiled puzzle worth `points`: the problems that
// stop it being packed and the warnings it logs, each without its place.
// Development mode shows the same on the puzzle's page.
struct Verdict {
  std::vector<std::string> errors;
  std::vector<std::string> warnings;
};
Verdict CheckPuzzle(const transpile::Puzzle& puzzle, int64_t points, const Options& options);

// Why a category of that name cannot be packed, or nothing.
std::optional<std::string> CheckCategoryName(const std::string& name);

// The record as contestants receive it: Answers absent, no paid hints and
// Debug emptied, and without the answer digests unless `answerHashes`.
transpile::Puzzle PackagedPuzzle(transpile::Puzzle puzzle, bool answerHashes = true);

// Writes the veskball of category `name`, whose puzzles are `points`, to
// `out`. Fails when a puzzle does not compile, offers a file that cannot be
// read or packed, or has an answer or a hint that its list cannot hold; the error
// has one line per such problem, each starting with where it lies
// ("TREE/CATEGORY/N: ", or "TREE/CATEGORY/mkcategory, puzzle N: ").
platform::Status WriteVeskball(const transpile::Category& category, const std::string& name,
                               const std::vector<int64_t>& points, platform::File& out,
                               const Options& options);

// Packs every category of the tree `tree` into `out` as NAME.vb and returns
// the names packed. Refuses a tree whose directories are puzzles (a category
// given in place of the tree). Every category is tried, and the error lists
// every problem found, one per line; an empty category is packed with a
// warning in the log. Every veskball is first written under a temporary name
// that does not end in ".vb"; only when all of them are complete are they
// renamed into place, so a pack that fails to compile or write leaves no new
// or partial veskball behind and the server never sees one half written.
// The tree is read through transpile::NewTreeView: a file that leads out of
// the tree by a symbolic link is a problem of its puzzle.
platform::Result<std::vector<std::string>> PackTree(const platform::ViewPtr& tree,
                                                    const platform::View& out,
                                                    const Options& options);

}  // namespace pack
