/*
 * Applies one cut-off rule in two forms: UnlockedList walks the ascending point values and builds
 * the open list, and IsUnlocked does the same walk to test one value without building it.
 * UnlockedPuzzles runs the list form over the inventories with the log's maxima, and
 * AppendPuzzlesJSON writes the resulting map. FindCategory searches backwards so that it picks the
 * same entry that survives the overwriting in UnlockedPuzzles.
 */
#include "veskd/board/unlock.h"

#include <fmt/format.h>

#include <iterator>

#include "platform/json.h"

namespace veskd {

std::vector<int64_t> UnlockedList(const std::vector<int64_t>& puzzles, int64_t maximum,
                                  bool devel, bool held) {
  std::vector<int64_t> unlocked;
  unlocked.reserve(puzzles.size() + 1);
  for (int64_t p : puzzles) {
    unlocked.push_back(p);
    // The value is pushed before this test, so the first one above the maximum is still open: 100,
    // 200, 300 with a maximum of 100 gives 100, 200 and no end marker.
    if (!devel && p > maximum) return unlocked;
  }
  if (!held) unlocked.push_back(0);  // the end marker: nothing left to unlock
  return unlocked;
}

bool IsUnlocked(const std::vector<int64_t>& puzzles, int64_t maximum, bool devel,
                int64_t points, bool held) {
  for (int64_t p : puzzles) {
    // Matching before the cut-off keeps this in step with UnlockedList: with the same values and a
    // maximum of 100, asking for 200 matches, while asking for 300 stops at 200.
    if (p == points) return true;
    if (!devel && p > maximum) return false;
  }
  return points == 0 && !held;
}

std::map<std::string, std::vector<int64_t>> UnlockedPuzzles(const Inventories& inventories,
                                                            const PointsLogVersion& log,
                                                            bool devel) {
  std::map<std::string, std::vector<int64_t>> out;
  for (const auto& inventory : inventories) {
    for (const Category& cat : *inventory) {
      out[cat.Name] = UnlockedList(cat.Puzzles, log.Maximum(cat.Name), devel, cat.Held);
    }
  }
  return out;
}

bool SameInventories(const Inventories& a, const Inventories& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // The same shared value on both sides settles a pair without comparing its contents.
    if (a[i] != b[i] && *a[i] != *b[i]) return false;
  }
  return true;
}

const Category* FindCategory(const Inventories& inventories, const std::string& name) {
  for (auto inv = inventories.rbegin(); inv != inventories.rend(); ++inv) {
    for (auto cat = (*inv)->rbegin(); cat != (*inv)->rend(); ++cat) {
      if (cat->Name == name) return &*cat;
    }
  }
  return nullptr;
}

void AppendPuzzlesJSON(std::string& out,
                       const std::map<std::string, std::vector<int64_t>>& puzzles) {
  out.push_back('{');
  bool first = true;
  for (const auto& [name, values] : puzzles) {
    if (!first) out.push_back(',');
    first = false;
    platform::AppendJsonString(out, name);
    out.append(":[");
    for (size_t i = 0; i < values.size(); ++i) {
      if (i > 0) out.push_back(',');
      fmt::format_to(std::back_inserter(out), "{}", values[i]);
    }
    out.push_back(']');
  }
  out.push_back('}');
}

}  // namespace veskd
