// What vesk-pack would say of a puzzle, worked out in development mode so
// that an author learns it while writing rather than when packing: the
// problems that make the packer refuse the puzzle (a category name it
// refuses, an answer it cannot store, no answer at all, a name it cannot
// offer, a file that cannot be read) and the warnings it would log.
//
// Pure functions of their arguments apart from the file reads; thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "transpile/category.h"
#include "transpile/puzzle.h"

namespace veskd {

struct DevelVerdict {
  std::vector<std::string> errors;
  std::vector<std::string> warnings;
  bool empty() const { return errors.empty() && warnings.empty(); }
  bool operator==(const DevelVerdict&) const = default;
};

// The packer's verdict on puzzle `points` of category `cat`, compiled as
// `puzzle`; `category` opens its files.
DevelVerdict PackingVerdict(const transpile::Category& category, const std::string& cat,
                            int64_t points, const transpile::Puzzle& puzzle);

// Shows a verdict that is not empty on the puzzle's page: a notice before the
// body (every text in it escaped), and the errors and warnings appended to
// the debug section's errors and log.
void ShowVerdict(const DevelVerdict& verdict, transpile::Puzzle& puzzle);

// The verdict as log lines, each starting with `place` ("tree/cat/N").
std::vector<std::string> VerdictLines(const DevelVerdict& verdict, const std::string& place);

}  // namespace veskd
