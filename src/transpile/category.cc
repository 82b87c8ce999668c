/*
 * Chooses how a category directory is served and gathers the point values of the whole tree.
 * NewFsCategory looks for an owner-executable mkcategory: if it finds one, operations become runs
 * of it whose output is parsed here, otherwise work on one puzzle goes to a provider made for that
 * call from the numbered directory. FsInventory builds such a category for each directory and
 * keeps only its sorted values. Nothing is cached between calls, so a change on disk shows at the
 * next one.
 */
#include "transpile/category.h"

#include <sys/stat.h>

#include <algorithm>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/json.h"
#include "platform/log.h"
#include "platform/strings.h"
#include "transpile/basepath.h"

namespace transpile {

using platform::Result;

Result<std::vector<int64_t>> ParseInventoryJson(std::string_view text) {
  // A list of point values nests one level; the bound keeps the recursion of
  // printing a wrong value for the error text shallow.
  constexpr size_t kMaxDepth = 64;
  if (platform::JsonDeeperThan(text, kMaxDepth)) {
    return platform::Fail(
        fmt::format("Reading inventory: JSON nested deeper than {} levels", kMaxDepth));
  }
  // With exceptions turned off, a syntax error comes back as a discarded value, which can then be
  // reported as an ordinary failure.
  nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded()) return platform::Fail("Reading inventory: malformed JSON");
  std::vector<int64_t> values;
  if (doc.is_null()) return values;
  if (!doc.is_array()) {
    return platform::Fail("Reading inventory: " + doc.dump() + " is not a list of point values");
  }
  for (const auto& v : doc) {
    // The parser keeps non-negative integers as unsigned, so 9223372036854775808, one past the
    // signed maximum, has to be refused here or the conversion would make it negative. A value
    // written 1.0 is a float and is refused too.
    if (v.is_number_integer() &&
        !(v.is_number_unsigned() &&
          v.get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max()))) {
      values.push_back(v.get<int64_t>());
      continue;
    }
    return platform::Fail("Reading inventory: " + v.dump() + " is not a point value");
  }
  return values;
}

Result<std::vector<int64_t>> FsCategory::Inventory() const {
  auto entries = platform::ReadDir(*fs_, ".");
  if (!entries) return platform::Fail(entries.error());
  std::vector<int64_t> values;
  for (const auto& e : *entries) {
    if (!e.IsDir()) continue;
    auto points = platform::ParseInt64(e.name);
    if (!points) {
      platform::Log("Skipping non-numeric directory " + e.name);
      continue;
    }
    values.push_back(*points);
  }
  return values;
}

Result<Puzzle> FsCategory::Puzzle(int64_t points) const {
  return NewFsPuzzlePoints(fs_, points, env_)->Puzzle();
}

platform::Partial<ReadSeekCloserPtr> FsCategory::Open(int64_t points,
                                                      const std::string& filename) const {
  return NewFsPuzzlePoints(fs_, points, env_)->Open(filename);
}

bool FsCategory::PerTeam(int64_t points) const {
  return NewFsPuzzlePoints(fs_, points, env_)->PerTeam();
}

// Compares against the compiled record's answer list, even when the puzzle has its own mkpuzzle,
// which is then run for its JSON and not with "-answer". A failed compile gives false without a
// log line.
bool FsCategory::Answer(int64_t points, const std::string& answer) const {
  auto p = Puzzle(points);
  if (!p) return false;
  return AcceptsAnswer(p->Answers, p->AnswersIgnoreCase, answer);
}

// Category executables run in the server's own working directory.
Result<std::vector<int64_t>> FsCommandCategory::Inventory() const {
  auto run = exe_.Run({"inventory"});
  if (!run.status) return platform::Fail(run.status.error());
  return ParseInventoryJson(run.value);
}

Result<Puzzle> FsCommandCategory::Puzzle(int64_t points) const {
  return PuzzleFromOutput(exe_.Run({"puzzle", std::to_string(points)}), JsonMode::kLenient);
}

platform::Partial<ReadSeekCloserPtr> FsCommandCategory::Open(int64_t points,
                                                             const std::string& filename) const {
  // A failed run keeps what it printed: stream and status are handed back side by side, so the
  // caller has to look at the status first.
  auto run = exe_.Run({"file", std::to_string(points), filename});
  return {std::make_unique<platform::MemoryFile>(std::move(run.value)), std::move(run.status)};
}

bool FsCommandCategory::Answer(int64_t points, const std::string& answer) const {
  auto run = exe_.Run({"answer", std::to_string(points), answer});
  if (!run.status) {
    platform::Logf("ERROR: Answering {} points: {}", points, run.status.error().Text());
    return false;
  }
  return platform::TrimSpace(run.value) == "correct";
}

CategoryPtr NewFsCategory(platform::ViewPtr fs, const std::string& name, platform::Env* env) {
  auto view = NewRecursiveBasePathFs(std::move(fs), name);
  const std::string exe = "mkcategory";
  auto info = view->Stat(exe);
  // Only the owner's execute bit is tested, not the file type. If the real path cannot be told,
  // the category falls back to its numbered directories after a log line.
  if (info && (info->mode & S_IXUSR) != 0) {
    auto real = view->RealPath(exe);
    if (real) {
      return std::make_unique<FsCommandCategory>(view, std::move(*real), kCommandTimeout, env);
    }
    platform::Log("Unable to resolve full path to " + exe + " " + view->Name());
  }
  return std::make_unique<FsCategory>(std::move(view), env);
}

Result<Inventory> FsInventory(platform::ViewPtr fs, platform::Env* env) {
  auto entries = platform::ReadDir(*fs, ".");
  if (!entries) {
    platform::Log(entries.error().Text());
    return platform::Fail(entries.error());
  }
  transpile::Inventory inventory;
  for (const auto& e : *entries) {
    if (!e.IsDir()) continue;
    auto values = NewFsCategory(fs, e.name, env)->Inventory();
    if (!values) return platform::Fail(values.error());
    // A category may list its values in name order, such as 1, 10, 2; sorting gives the 1, 2, 10
    // that Inventory promises.
    std::sort(values->begin(), values->end());
    inventory[e.name] = std::move(*values);
  }
  return inventory;
}

}  // namespace transpile
