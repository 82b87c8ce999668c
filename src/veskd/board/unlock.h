// The unlocking rule: which puzzles of a category are open. A category's
// puzzles are open, for every team alike, up to and including the first one
// worth more than the highest point value awarded in that category so far;
// when none is worth more, or in development mode, all of them are, followed
// by the end marker 0. Pure functions of the log's maxima, the inventories
// and the mode; thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "veskd/content/provider.h"
#include "veskd/state/snapshot.h"

namespace veskd {

// The unlocked list of a category whose point values, ascending, are
// `puzzles`, when `maximum` is the highest value awarded in it (0 for none).
// With `held`, a puzzle after the last of `puzzles` is held back, so the
// list never ends with the marker.
std::vector<int64_t> UnlockedList(const std::vector<int64_t>& puzzles, int64_t maximum,
                                  bool devel, bool held = false);

// Whether `points` is in that list (0 is, when the list ends with the marker).
bool IsUnlocked(const std::vector<int64_t>& puzzles, int64_t maximum, bool devel,
                int64_t points, bool held = false);

// The providers' inventories in provider order: a category listed by a later
// provider replaces an earlier one of the same name. Each is shared with its
// provider, never null.
using Inventories = std::vector<SharedInventory>;

// Whether both list the same categories: the same shared values, or equal ones.
bool SameInventories(const Inventories& a, const Inventories& b);

// Every category's unlocked list.
std::map<std::string, std::vector<int64_t>> UnlockedPuzzles(const Inventories& inventories,
                                                            const PointsLogVersion& log,
                                                            bool devel);

// Appends the unlocked lists as the state export writes them: an object of
// arrays, categories in byte order.
void AppendPuzzlesJSON(std::string& out,
                       const std::map<std::string, std::vector<int64_t>>& puzzles);

// The category that decides for `name`, or null when no provider lists it.
const Category* FindCategory(const Inventories& inventories, const std::string& name);

}  // namespace veskd
