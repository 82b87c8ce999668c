/*
 * Compiles a puzzle anew for each request and judges, lists or serves the result. Every call that
 * takes a category name first refuses one that is not a plain name, then builds a category over
 * the shared view. Open of the puzzle record and PaidHints also pass the outcome to noteCompile,
 * and Open passes the packer's verdict to noteVerdict; these two keep what was last logged for
 * each puzzle under one mutex, so repeated requests do not repeat log lines.
 */
#include "veskd/content/transpiler.h"

#include <fmt/format.h>

#include <algorithm>

#include "platform/log.h"
#include "platform/path.h"
#include "transpile/category.h"
#include "transpile/puzzle.h"
#include "transpile/treeview.h"

namespace veskd {

// A category is one directory of the tree. A name that is a path
// ("web/../web") would reach the same directory under another category text,
// and so score the same puzzle again.
Result<bool> TranspilerProvider::CheckAnswer(const std::string& cat, int64_t points,
                                             const std::string& answer) {
  if (!platform::IsPlainName(cat)) return false;
  return transpile::NewFsCategory(fs_, cat, env_)->Answer(points, answer);
}

Result<bool> TranspilerProvider::PerTeam(const std::string& cat, int64_t points) {
  if (!platform::IsPlainName(cat)) return false;
  return transpile::NewFsCategory(fs_, cat, env_)->PerTeam(points);
}

SharedInventory TranspilerProvider::Inventory() {
  auto categories = std::make_shared<std::vector<Category>>();
  // One failure spoils the whole inventory: the caller gets an empty list, not the categories that
  // could be read.
  auto inventory = transpile::FsInventory(fs_, env_);
  if (!inventory) {
    platform::Log(inventory.error().Text());
    return categories;
  }
  categories->reserve(inventory->size());
  for (auto& [name, points] : *inventory) categories->push_back({name, std::move(points)});
  return categories;
}

void TranspilerProvider::Maintain(platform::Duration) {}

Result<OpenFile> TranspilerProvider::Open(const std::string& cat, int64_t points,
                                          const std::string& filename) {
  if (!platform::IsPlainName(cat)) return platform::Fail(platform::Error::NotExist("open", cat));
  auto category = transpile::NewFsCategory(fs_, cat, env_);
  if (filename.empty() || filename == "puzzle.json") {
    auto puzzle = category->Puzzle(points);
    // Called on success too, which clears the remembered error, so the same mistake made again
    // later is logged again.
    noteCompile(cat, points, puzzle ? Status{} : platform::Fail(puzzle.error()));
    if (!puzzle) return platform::Fail(puzzle.error());
    const DevelVerdict verdict = PackingVerdict(*category, cat, points, *puzzle);
    noteVerdict(cat, points, verdict);
    // Has to come before PuzzleJson, since it puts the verdict into the puzzle that is then
    // written out.
    ShowVerdict(verdict, *puzzle);
    return OpenFile{std::make_unique<nopCloser>(transpile::PuzzleJson(*puzzle)), env_->Now()};
  }
  auto file = category->Open(points, filename);
  if (!file.status) return platform::Fail(file.status.error());
  return OpenFile{std::move(file.value), env_->Now()};
}

Result<std::vector<PaidHint>> TranspilerProvider::PaidHints(const std::string& cat,
                                                             int64_t points) {
  const auto missing = [] { return platform::Fail(Error("No such puzzle", Error::Kind::kNotExist)); };
  if (!platform::IsPlainName(cat)) return missing();
  auto category = transpile::NewFsCategory(fs_, cat, env_);
  auto values = category->Inventory();
  // Asked before compiling, so a puzzle that is not listed gives kNotExist and no log line. A
  // category whose inventory fails counts as missing too.
  if (!values || std::find(values->begin(), values->end(), points) == values->end()) {
    return missing();
  }
  auto puzzle = category->Puzzle(points);
  noteCompile(cat, points, puzzle ? Status{} : platform::Fail(puzzle.error()));
  if (!puzzle) return platform::Fail(puzzle.error());
  std::vector<PaidHint> hints;
  hints.reserve(puzzle->PaidHints.size());
  for (auto& hint : puzzle->PaidHints) hints.push_back(PaidHint{hint.Cost, std::move(hint.Text)});
  return hints;
}

void TranspilerProvider::noteCompile(const std::string& cat, int64_t points,
                                     const Status& result) {
  std::lock_guard lock(loggedMutex_);
  const auto key = std::make_pair(cat, points);
  if (result) {
    logged_.erase(key);
    return;
  }
  const std::string& text = result.error().Text();
  // A new key stores the text and goes on to log it; a known key is silent only when the text is
  // the same. Errors A, A, B, A in turn give three lines: A, B, A.
  auto [it, added] = logged_.try_emplace(key, text);
  if (!added && it->second == text) return;
  it->second = text;
  const std::string place = fmt::format("{}/{}", cat, points);
  platform::Logf("{}: {}", treeName_.empty() ? place : treeName_ + "/" + place, text);
}

void TranspilerProvider::noteVerdict(const std::string& cat, int64_t points,
                                     const DevelVerdict& verdict) {
  std::lock_guard lock(loggedMutex_);
  const auto key = std::make_pair(cat, points);
  // A clean verdict forgets the puzzle, so a problem that comes back is logged again. A failed
  // compile does not reach this method and leaves the stored verdict as it was.
  if (verdict.empty()) {
    verdicts_.erase(key);
    return;
  }
  auto [it, added] = verdicts_.try_emplace(key, verdict);
  if (!added && it->second == verdict) return;
  it->second = verdict;
  const std::string place = fmt::format("{}/{}", cat, points);
  // Collects the lines of one verdict in a single batch. The mutex is still held, so another
  // thread's verdict cannot be noted in between.
  platform::LogBatch log;
  for (const auto& line : VerdictLines(verdict, treeName_.empty() ? place : treeName_ + "/" + place)) {
    log.Add(line);
  }
}

// Trailing slashes are dropped because the log lines add their own: "trees/" gives "trees/web/10",
// not "trees//web/10".
std::shared_ptr<TranspilerProvider> NewTranspilerProvider(platform::ViewPtr tree,
                                                          std::string treeName,
                                                          platform::Env* env) {
  while (treeName.size() > 1 && treeName.back() == '/') treeName.pop_back();
  return std::make_shared<TranspilerProvider>(transpile::NewTreeView(std::move(tree)),
                                              std::move(treeName), env);
}

}  // namespace veskd
