/*
 * Serves puzzle content, answers, paid hints and inventories from the ZIP archives of one
 * directory, through an in-memory map of those that are open. refresh() fills that map: it hands
 * names already open to recheck() and new ones to openNew(), and both load through openVeskball().
 * Open, CheckAnswer and PaidHints copy shared pointers out of the map under the read lock and work
 * on them after letting it go, so a category replaced or dropped meanwhile stays usable for them.
 * The constructor reads nothing, so until the first refresh() has run every category lookup fails.
 */
#include "veskd/content/veskballs.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <set>

#include "pack/hint_list.h"
#include "pack/pack.h"
#include "platform/chan.h"
#include "platform/lines.h"
#include "platform/log.h"
#include "platform/path.h"
#include "platform/strings.h"

namespace veskd {
namespace {

using platform::ZipArchive;

// A decimal integer: an optional sign, one or more digits, nothing else.
Result<int64_t> parsePoints(std::string_view s) {
  // Decides the value; what follows only picks the wording of the error. "99999999999999999999" is
  // all digits yet does not parse, so it is out of range, while "1e2" is invalid syntax.
  if (auto v = platform::ParseInt64(s)) return *v;
  std::string_view digits = s;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  const bool wellFormed = !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) {
    return c >= '0' && c <= '9';
  });
  return platform::Fail(
      fmt::format("parsing {:?}: {}", s, wellFormed ? "value out of range" : "invalid syntax"));
}

// The same file (identity) with the same size and modification time.
bool sameFile(const platform::FileInfo& a, const platform::FileInfo& b) {
  // A file renamed over the name differs in inode; one overwritten in place keeps its inode and
  // shows by size or modification time.
  return a.dev == b.dev && a.ino == b.ino && a.size == b.size && a.modTime == b.modTime;
}

// The sorted point values of a veskball's "puzzles.txt", or nullopt when it
// has none; a line that is not a number is skipped, with a line for the log.
Result<std::optional<std::vector<int64_t>>> readPuzzles(const ZipArchive& archive,
                                                        const std::string& name,
                                                        std::vector<std::string>& log) {
  const platform::ZipEntry* e = archive.Find("puzzles.txt");
  if (!e || e->isDir) return std::nullopt;
  auto stream = archive.OpenEntry(*e);
  if (!stream) return std::nullopt;
  std::vector<int64_t> values;
  auto read = ReadList(**stream, "puzzles.txt", e->size, [&](std::string_view line) {
    auto v = parsePoints(line);
    if (!v) {
      log.push_back(fmt::format("Reading points for {}: {}", name, v.error().Text()));
      return;
    }
    values.push_back(*v);
  });
  (void)(*stream)->Close();
  if (!read) return platform::Fail(read.error());
  // PaidHints does a binary search in these values, so they must be in order. Duplicates stay: two
  // lines of 100 give two values.
  std::sort(values.begin(), values.end());
  return values;
}

// The point values of one of a veskball's lists of puzzles set apart:
// "answer-case.txt" (answers judged with letter case folded) or
// "answer-per-team.txt" (every team its own answers). A line that is no
// number is passed over; most veskballs have neither list.
Result<std::set<int64_t>> readPuzzleList(const ZipArchive& archive, std::string_view name) {
  std::set<int64_t> values;
  const platform::ZipEntry* e = archive.Find(name);
  if (!e || e->isDir) return values;
  auto stream = archive.OpenEntry(*e);
  if (!stream) return values;
  auto read = ReadList(**stream, name, e->size, [&](std::string_view line) {
    if (auto v = platform::ParseInt64(line)) values.insert(*v);
  });
  (void)(*stream)->Close();
  if (!read) return platform::Fail(read.error());
  return values;
}

// The index of a veskball's "answers.txt", or null when it has none.
Result<std::shared_ptr<const AnswerIndex>> readAnswers(const ZipArchive& archive) {
  const platform::ZipEntry* e = archive.Find("answers.txt");
  if (!e || e->isDir) return nullptr;
  // Has to come before the answers are read, because AnswerIndex::Read takes the puzzles whose
  // case is ignored along with the stream.
  auto ignoreCase = readPuzzleList(archive, pack::kAnswerCaseList);
  if (!ignoreCase) return platform::Fail(ignoreCase.error());
  auto stream = archive.OpenEntry(*e);
  if (!stream) return nullptr;
  auto index = AnswerIndex::Read(**stream, e->size, std::move(*ignoreCase));
  (void)(*stream)->Close();
  return index;
}

using HintMap = std::map<int64_t, std::vector<PaidHint>>;

// The paid hints of a veskball's "hints.txt" by point value, in the order
// listed; null when it has none. Within the bounds of ReadList; a line that
// does not read fails the whole list.
Result<std::shared_ptr<const HintMap>> readHints(const ZipArchive& archive) {
  const platform::ZipEntry* e = archive.Find(pack::kHintList);
  if (!e || e->isDir) return nullptr;
  auto stream = archive.OpenEntry(*e);
  if (!stream) return platform::Fail(stream.error());
  auto hints = std::make_shared<HintMap>();
  size_t number = 0;
  std::optional<Error> bad;
  auto read = ReadList(**stream, pack::kHintList, e->size, [&](std::string_view line) {
    ++number;
    // The callback cannot stop ReadList, so after the first bad line the rest are passed over, and
    // that first error, with its line number, is the one reported.
    if (bad) return;
    auto parsed = pack::ParseHintLine(line);
    if (!parsed) {
      bad = Error(fmt::format("{} line {}: {}", pack::kHintList, number, parsed.error().Text()));
      return;
    }
    (*hints)[parsed->Points].push_back(PaidHint{parsed->Hint.Cost, std::move(parsed->Hint.Text)});
  });
  (void)(*stream)->Close();
  if (!read) return platform::Fail(read.error());
  if (bad) return platform::Fail(std::move(*bad));
  return hints;
}

void logAll(const std::vector<std::string>& lines) {
  if (lines.empty()) return;
  platform::LogBatch log;
  for (const auto& line : lines) log.Add(line);
}

}  // namespace

Veskballs::Veskballs(platform::ViewPtr dir, platform::Env* env)
    : dir_(std::move(dir)), env_(env) {}

std::shared_ptr<Veskballs> NewVeskballs(platform::ViewPtr dir, platform::Env* env) {
  return std::make_shared<Veskballs>(std::move(dir), env);
}

// Both pointers are copied under one hold of the lock, so they belong together: the cache is keyed
// by the addresses of its own archive's entries and must not be paired with another archive.
std::pair<std::shared_ptr<const ZipArchive>, std::shared_ptr<Veskballs::inflatedCache>>
Veskballs::getCatForContent(const std::string& cat) {
  std::shared_lock lock(categoryLock_);
  auto it = categories_.find(cat);
  if (it == categories_.end()) return {};
  return {it->second.archive, it->second.inflated};
}

// Looks for kept bytes, reserves room in the shared total, inflates with mu_ released, then files
// the result. After the reservation, each way out that adds nothing to bytes_ gives the room back,
// so the total is the sum of what is kept and what is being inflated.
std::shared_ptr<const std::string> Veskballs::inflatedCache::Get(const ZipArchive& archive,
                                                                 const platform::ZipEntry& entry) {
  if (entry.method != platform::zip::kDeflated || entry.size > kMaxCachedEntry) return nullptr;
  {
    std::lock_guard lock(mu_);
    if (auto it = bytes_.find(&entry); it != bytes_.end()) return it->second;
  }
  // Room is taken before inflating, so that requests racing for entries not
  // yet kept never hold more than the budget between them.
  if (total_->fetch_add(entry.size) + entry.size > kCacheBudget) {
    total_->fetch_sub(entry.size);
    return nullptr;
  }
  std::string data;
  bool whole = false;
  if (auto stream = archive.OpenEntry(entry)) {
    data.resize(static_cast<size_t>(entry.size));
    // One byte more than declared is asked for, so that a longer entry shows.
    char extra;
    auto got = platform::ReadFull(**stream, data.data(), data.size());
    auto more = got ? (*stream)->Read(&extra, 1) : Result<size_t>(0);
    // Only the declared length followed by the end of the stream will do: a short entry fails on
    // *got, a long one reads 1 extra byte, and an entry that did not open leaves `whole` false.
    whole = got && *got == data.size() && more && *more == 0;
    (void)(*stream)->Close();
  }
  if (!whole) {
    total_->fetch_sub(entry.size);
    return nullptr;
  }
  auto bytes = std::make_shared<const std::string>(std::move(data));
  // mu_ was free during the inflating, so another request may have filed the same entry by now.
  // emplace then leaves the first bytes in place, and both requests return those.
  std::lock_guard lock(mu_);
  auto [it, added] = bytes_.emplace(&entry, bytes);
  if (added) {
    kept_ += entry.size;
  } else {
    total_->fetch_sub(entry.size);  // another request kept them first
  }
  return it->second;
}

Result<OpenFile> Veskballs::Open(const std::string& cat, int64_t points,
                                 const std::string& filename) {
  auto [archive, inflated] = getCatForContent(cat);
  if (!archive) return platform::Fail(fmt::format("No such category: {}", cat));
  const std::string puzzleDir = fmt::format("content/{}", points);
  const std::string path = fmt::format("content/{}/{}", points, filename);
  const auto notFound = [&path] { return platform::Fail(Error::NotExist("stat", path)); };
  // ".." may move about inside the puzzle's directory but never out of it.
  const std::string clean = ZipArchive::CleanName(path);
  // For puzzle 100, "a/../puzzle.json" cleans to content/100/puzzle.json and passes,
  // "../200/puzzle.json" cleans to content/200/puzzle.json and does not, and an empty name cleans
  // to the directory itself. Find below gets the same cleaned name that was checked here.
  if (clean == puzzleDir || !platform::PathWithin(puzzleDir, clean)) return notFound();
  const platform::ZipEntry* e = archive->Find(clean);
  if (!e || e->isDir) return notFound();
  if (auto bytes = inflated->Get(*archive, *e)) {
    return OpenFile{std::make_unique<platform::MemoryFile>(std::move(bytes)), e->modTime};
  }
  auto stream = archive->OpenEntry(*e);
  if (!stream) return std::unexpected(stream.error());
  return OpenFile{std::move(*stream), e->modTime};
}

// Copies a pointer, not the list. A rescan puts a new list in place rather than altering this one,
// so a caller may go on reading it without the lock.
SharedInventory Veskballs::Inventory() {
  std::shared_lock lock(categoryLock_);
  return inventory_;
}

// Needs categoryLock_ held by the caller, as refresh does. Categories come out in name order from
// the map; one without puzzles.txt is left out, while one whose list is empty goes in with no
// points.
SharedInventory Veskballs::buildInventory() const {
  auto out = std::make_shared<std::vector<Category>>();
  out->reserve(categories_.size());
  for (const auto& [name, cat] : categories_) {
    if (cat.puzzles) out->push_back({name, *cat.puzzles});
  }
  return out;
}

Result<bool> Veskballs::CheckAnswer(const std::string& cat, int64_t points,
                                    const std::string& answer) {
  std::shared_ptr<const AnswerIndex> answers;
  {
    std::shared_lock lock(categoryLock_);
    auto it = categories_.find(cat);
    if (it == categories_.end()) return platform::Fail(fmt::format("No such category: {}", cat));
    answers = it->second.answers;
  }
  if (!answers) return platform::Fail("No answers.txt file");
  return answers->Contains(points, answer);
}

// Looks in the set under the lock, since the set lives in the map's entry, which a rescan may
// overwrite. Points that the list does not name give false, not an error.
Result<bool> Veskballs::PerTeam(const std::string& cat, int64_t points) {
  std::shared_lock lock(categoryLock_);
  auto it = categories_.find(cat);
  if (it == categories_.end()) {
    return platform::Fail(platform::Error(fmt::format("No such category: {}", cat),
                                          platform::Error::Kind::kNotExist));
  }
  return it->second.perTeam.contains(points);
}

Result<std::vector<PaidHint>> Veskballs::PaidHints(const std::string& cat, int64_t points) {
  std::shared_ptr<const HintMap> hints;
  {
    std::shared_lock lock(categoryLock_);
    auto it = categories_.find(cat);
    // The two branches differ in type, so this makes a temporary copy of the optional, which the
    // reference keeps alive. A category that is not open thus looks like one without a list, and
    // both end in kNotExist.
    const auto& puzzles = it == categories_.end() ? std::nullopt : it->second.puzzles;
    if (!puzzles || !std::binary_search(puzzles->begin(), puzzles->end(), points)) {
      return platform::Fail(Error("No such puzzle", Error::Kind::kNotExist));
    }
    hints = it->second.hints;
  }
  if (!hints) return std::vector<PaidHint>{};
  auto found = hints->find(points);
  if (found == hints->end()) return std::vector<PaidHint>{};
  return found->second;
}

// Works in the order open, stat, index, stat again, lists, and touches no member, so recheck and
// openNew each decide what a failure means. `byLists` is written only on a refusal for the lists;
// the caller sets it to false first.
Result<Veskballs::openedVeskball> Veskballs::openVeskball(const platform::View& dir,
                                                          const std::string& name,
                                                          bool* byLists) {
  auto opened = dir.Open(name);
  if (!opened) return std::unexpected(opened.error());
  std::shared_ptr<platform::File> file(std::move(*opened));
  auto before = file->Stat();
  if (!before) {
    (void)file->Close();
    return std::unexpected(before.error());
  }
  auto archive = ZipArchive::Open(file, before->size);
  if (!archive) {
    (void)file->Close();
    return std::unexpected(archive.error());
  }
  // A file still being written may change while its index is read; the next
  // rescan reads it again.
  auto after = file->Stat();
  if (!after || !sameFile(*before, *after)) {
    (void)file->Close();
    return platform::Fail(fmt::format("{}: changed while it was read", name));
  }
  std::vector<std::string> listLog;
  const std::string category = name.substr(0, name.size() - 3);
  auto puzzles = readPuzzles(**archive, category, listLog);
  // Each list is read only if those before it succeeded. A skipped one holds a default Result,
  // which counts as success, so the error picked below is that of the list that really failed.
  auto answers = puzzles ? readAnswers(**archive) : Result<std::shared_ptr<const AnswerIndex>>();
  auto hints = puzzles && answers ? readHints(**archive) : Result<std::shared_ptr<const HintMap>>();
  auto perTeam = puzzles && answers && hints ? readPuzzleList(**archive, pack::kPerTeamList)
                                             : Result<std::set<int64_t>>();
  if (!puzzles || !answers || !hints || !perTeam) {
    (void)file->Close();
    if (byLists != nullptr) *byLists = true;
    const Error& why = !puzzles ? puzzles.error()
                       : !answers ? answers.error()
                       : !hints   ? hints.error()
                                  : perTeam.error();
    return platform::Fail(fmt::format("Refusing veskball {}: {}", name, why.Text()));
  }
  // `inflated` is left null, because a static function has no shared total to give it; refresh and
  // recheck must set it before the lock is released, since Open uses it unchecked.
  return openedVeskball{zipCategory{std::move(*archive), std::move(file), std::move(*before),
                                    std::nullopt, std::move(*puzzles), std::move(*answers),
                                    std::move(*hints), std::move(*perTeam), nullptr},
                        std::move(listLog)};
}

std::optional<Veskballs::openedVeskball> Veskballs::openNew(const platform::FileInfo& info) {
  if (auto it = refused_.find(info.name); it != refused_.end()) {
    auto now = dir_->Stat(info.name);
    if (now && sameFile(*now, it->second)) return std::nullopt;
    refused_.erase(it);
  }
  // Taken before the opening, so that a file changed during it will not match the remembered state
  // and is tried again at the next rescan.
  auto before = dir_->Stat(info.name);
  bool byLists = false;
  auto cat = openVeskball(*dir_, info.name, &byLists);
  if (!cat) {
    platform::Log(cat.error().Text());
    // Other failures are not remembered, so a file that is no ZIP archive is tried and logged at
    // every rescan.
    if (byLists && before) {
      refused_.emplace(info.name, std::move(*before));
    }
    return std::nullopt;
  }
  return std::move(*cat);
}

bool Veskballs::recheck(const std::string& name, zipCategory& cat) {
  const std::string fileName = name + ".vb";
  auto now = dir_->Stat(fileName);
  // A name that cannot be looked at now is left to the rescan after it.
  if (!now || sameFile(*now, cat.indexed)) return true;
  if (cat.rejected && sameFile(*now, *cat.rejected)) return true;
  auto fresh = openVeskball(*dir_, fileName);
  if (fresh) {
    cat = std::move(fresh->category);
    cat.inflated = std::make_shared<inflatedCache>(cachedBytes_);
    platform::Log("Replacing category: " + name);
    logAll(fresh->listLog);
    return true;
  }
  // Asks the open file, not the name. After a rename the handle still shows the indexed file
  // unchanged; after an overwrite in place it shows the new size or time.
  auto old = cat.file->Stat();
  if (old && sameFile(*old, cat.indexed)) {
    cat.rejected = std::move(*now);
    platform::Log(fmt::format("Keeping category {}: its veskball changed and does not read: {}",
                              name, fresh.error().Text()));
    return true;
  }
  platform::Log(fmt::format(
      "Withdrawing category {}: its veskball was changed in place and does not read: {}", name,
      fresh.error().Text()));
  return false;
}

// Compares the listing with the map in one pass for files present and a second for categories
// gone. A failed listing returns before either, since treating it as empty would remove every
// category.
void Veskballs::refresh() {
  std::unique_lock lock(categoryLock_);
  auto listing = platform::ReadDir(*dir_, "/");
  if (!listing) {
    platform::Log("Error listing veskballs: " + listing.error().Text());
    return;
  }
  std::set<std::string> found, listed;
  bool changed = false;
  for (const platform::FileInfo& info : *listing) {
    if (!info.name.ends_with(".vb")) continue;
    std::string name = info.name.substr(0, info.name.size() - 3);
    listed.insert(info.name);
    if (auto it = categories_.find(name); it != categories_.end()) {
      // Holding the old archive keeps its address from being reused, so the comparison after
      // recheck tells reliably whether it was replaced.
      const auto archive = it->second.archive;
      if (recheck(name, it->second)) {
        found.insert(name);
        changed = changed || it->second.archive != archive;
      } else {
        categories_.erase(it);  // the next rescan tries the file as a new veskball
        changed = true;
      }
      continue;
    }
    found.insert(name);
    auto cat = openNew(info);
    if (!cat) continue;
    // Served all the same (nothing else may stand in the directory), but a
    // category without its list shows no puzzles: say so when it arrives.
    const platform::ZipEntry* list = cat->category.archive->Find("puzzles.txt");
    const bool veskball = list != nullptr && !list->isDir;
    auto& added = categories_.emplace(name, std::move(cat->category)).first->second;
    added.inflated = std::make_shared<inflatedCache>(cachedBytes_);
    changed = true;
    platform::Log("Adding category: " + name);
    logAll(cat->listLog);
    if (!veskball) {
      platform::Logf("Warning: {} is a ZIP archive but no veskball: it holds no puzzles.txt, so "
                     "category {} shows no puzzles (make veskballs with vesk-pack)",
                     info.name, name);
    }
  }
  for (auto it = categories_.begin(); it != categories_.end();) {
    if (found.contains(it->first)) {
      ++it;
      continue;
    }
    // The file closes once no entry stream of the category is left reading it.
    platform::Log("Removing category: " + it->first);
    it = categories_.erase(it);
    changed = true;
  }
  std::erase_if(refused_, [&](const auto& entry) { return !listed.contains(entry.first); });
  // An unchanged directory leaves the same shared list in place, so callers can tell by the
  // pointer that nothing moved.
  if (changed) inventory_ = buildInventory();
}

void Veskballs::Maintain(platform::Duration updateInterval) {
  refresh();
  auto ticker = env_->NewTicker(updateInterval);
  platform::TickCase tick(*ticker);
  for (;;) {
    // Waits for a tick. Rescans run on this thread one after another, so a slow one delays the
    // next instead of overlapping it.
    platform::Select({&tick});
    refresh();
  }
}

}  // namespace veskd
