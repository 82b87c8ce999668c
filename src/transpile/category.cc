#include "transpile/category.h"

#include <sys/stat.h>

#include <algorithm>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/json.h"
#include "platform/log.h"
#include "platform/strings.h"
#include "platform/subprocess.h"
#include "transpile/basepath.h"

namespace transpile {

using platform::Result;

namespace {

// Category executables run in the server's own working directory.
platform::RunResult runCategory(const std::string& command, platform::Duration timeout,
                                std::vector<std::string> args) {
  args.insert(args.begin(), command);
  platform::RunOptions options;
  options.timeout = timeout;
  return platform::Run(args, options);
}

}  // namespace

Result<std::vector<int64_t>> ParseInventoryJson(std::string_view text) {
  // A list of point values nests one level; the bound keeps the recursion of
  // printing a wrong value for the error text shallow.
  constexpr size_t kMaxDepth = 64;
  if (platform::JsonDeeperThan(text, kMaxDepth)) {
    return platform::Fail(
        fmt::format("Reading inventory: JSON nested deeper than {} levels", kMaxDepth));
  }
  nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded()) return platform::Fail("Reading inventory: malformed JSON");
  std::vector<int64_t> values;
  if (doc.is_null()) return values;
  if (!doc.is_array()) {
    return platform::Fail("Reading inventory: " + doc.dump() + " is not a list of point values");
  }
  for (const auto& v : doc) {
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
  return NewFsPuzzlePoints(fs_, points)->Puzzle();
}

OpenResult FsCategory::Open(int64_t points, const std::string& filename) const {
  return NewFsPuzzlePoints(fs_, points)->Open(filename);
}

bool FsCategory::Answer(int64_t points, const std::string& answer) const {
  auto p = Puzzle(points);
  if (!p || !p->Answers) return false;
  return std::find(p->Answers->begin(), p->Answers->end(), answer) != p->Answers->end();
}

Result<std::vector<int64_t>> FsCommandCategory::Inventory() const {
  platform::RunResult run = runCategory(command_, timeout_, {"inventory"});
  if (!run.status) return platform::Fail(run.status.error());
  return ParseInventoryJson(run.output);
}

Result<Puzzle> FsCommandCategory::Puzzle(int64_t points) const {
  return PuzzleFromOutput(runCategory(command_, timeout_, {"puzzle", std::to_string(points)}),
                          JsonMode::kLenient);
}

OpenResult FsCommandCategory::Open(int64_t points, const std::string& filename) const {
  platform::RunResult run =
      runCategory(command_, timeout_, {"file", std::to_string(points), filename});
  return {std::make_unique<platform::MemoryFile>(std::move(run.output)), std::move(run.status)};
}

bool FsCommandCategory::Answer(int64_t points, const std::string& answer) const {
  platform::RunResult run =
      runCategory(command_, timeout_, {"answer", std::to_string(points), answer});
  if (!run.status) {
    platform::Logf("ERROR: Answering {} points: {}", points, run.status.error().Text());
    return false;
  }
  return platform::TrimSpace(run.output) == "correct";
}

CategoryPtr NewFsCategory(platform::ViewPtr fs, const std::string& name) {
  auto view = NewRecursiveBasePathFs(std::move(fs), name);
  const std::string exe = "mkcategory";
  auto info = view->Stat(exe);
  if (info && (info->mode & S_IXUSR) != 0) {
    auto real = view->RealPath(exe);
    if (real) return std::make_unique<FsCommandCategory>(view, std::move(*real));
    platform::Log("Unable to resolve full path to " + exe + " " + view->Name());
  }
  return std::make_unique<FsCategory>(std::move(view));
}

Result<Inventory> FsInventory(platform::ViewPtr fs) {
  auto entries = platform::ReadDir(*fs, ".");
  if (!entries) {
    platform::Log(entries.error().Text());
    return platform::Fail(entries.error());
  }
  transpile::Inventory inventory;
  for (const auto& e : *entries) {
    if (!e.IsDir()) continue;
    auto values = NewFsCategory(fs, e.name)->Inventory();
    if (!values) return platform::Fail(values.error());
    std::sort(values->begin(), values->end());
    inventory[e.name] = std::move(*values);
  }
  return inventory;
}

}  // namespace transpile
