/*
 * Answers puzzle requests from ZIP archives kept open in a map by category name. refresh fills and
 * prunes that map, so every category is unknown until it has run once, directly or through
 * Maintain. Open and CheckAnswer take a copy of the map entry from getCat and read the archive
 * afterwards, while Inventory needs only the point values stored when the archive was opened.
 */
#include "veskd/veskballs.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <set>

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
  if (auto v = platform::ParseInt64(s)) return *v;
  // The number is already rejected here; what follows only picks the message. "12a" or a lone "-"
  // is invalid syntax, while twenty nines are all digits and so out of range.
  std::string_view digits = s;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  const bool wellFormed = !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) {
    return c >= '0' && c <= '9';
  });
  return platform::Fail(
      fmt::format("parsing {:?}: {}", s, wellFormed ? "value out of range" : "invalid syntax"));
}

// The file entry at `path`, opened; fails when there is none or it cannot be opened.
Result<std::unique_ptr<platform::ZipStream>> openFileEntry(const ZipArchive& archive,
                                                           std::string_view path) {
  const platform::ZipEntry* e = archive.Find(path);
  if (!e || e->isDir) return platform::Fail(Error(std::string(path), Error::Kind::kNotExist));
  return archive.OpenEntry(*e);
}

// The sorted point values of a veskball's "puzzles.txt", or nullopt when it
// has none; a line that is not a number is logged and skipped.
std::optional<std::vector<int64_t>> readPuzzles(const ZipArchive& archive, const std::string& name) {
  auto stream = openFileEntry(archive, "puzzles.txt");
  // No file and no values are different results: an empty "puzzles.txt" gives an empty list, and
  // Inventory still lists that category.
  if (!stream) return std::nullopt;
  std::vector<int64_t> values;
  platform::LogBatch log;
  platform::LineReader lines(**stream);
  while (auto line = lines.Next()) {
    auto v = parsePoints(*line);
    if (!v) {
      log.Add(fmt::format("Reading points for {}: {}", name, v.error().Text()));
      continue;
    }
    values.push_back(*v);
  }
  (void)(*stream)->Close();
  std::sort(values.begin(), values.end());
  return values;
}

}  // namespace

Veskballs::Veskballs(platform::ViewPtr dir) : dir_(std::move(dir)) {}

std::shared_ptr<Veskballs> NewVeskballs(platform::ViewPtr dir) {
  return std::make_shared<Veskballs>(std::move(dir));
}

// Returns a copy, not a reference into the map, because refresh may erase the entry as soon as the
// lock is released; the copied shared pointer keeps the archive alive.
std::optional<Veskballs::zipCategory> Veskballs::getCat(const std::string& cat) {
  std::shared_lock lock(categoryLock_);
  auto it = categories_.find(cat);
  if (it == categories_.end()) return std::nullopt;
  return it->second;
}

Result<OpenFile> Veskballs::Open(const std::string& cat, int64_t points,
                                 const std::string& filename) {
  auto c = getCat(cat);
  if (!c) return platform::Fail(fmt::format("No such category: {}", cat));
  const std::string puzzleDir = fmt::format("content/{}", points);
  const std::string path = fmt::format("content/{}/{}", points, filename);
  const auto notFound = [&path] {
    return platform::Fail(Error(fmt::format("stat {}: no such file or directory", path),
                                Error::Kind::kNotExist));
  };
  // ".." may move about inside the puzzle's directory but never out of it.
  const std::string clean = ZipArchive::CleanName(path);
  // With points 5, "a/../b" cleans to "content/5/b" and is looked up, while "../6/b" cleans to
  // "content/6/b" and is refused. An empty name cleans to the puzzle's directory itself, which is
  // refused too.
  if (clean == puzzleDir || !platform::PathWithin(puzzleDir, clean)) return notFound();
  const platform::ZipEntry* e = c->archive->Find(clean);
  if (!e || e->isDir) return notFound();
  auto stream = c->archive->OpenEntry(*e);
  if (!stream) return std::unexpected(stream.error());
  return OpenFile{std::move(*stream), e->modTime};
}

std::vector<Category> Veskballs::Inventory() {
  std::shared_lock lock(categoryLock_);
  std::vector<Category> out;
  out.reserve(categories_.size());
  for (const auto& [name, cat] : categories_) {
    // A category without "puzzles.txt" is left out of the list, yet Open and CheckAnswer still
    // find it.
    if (cat.puzzles) out.push_back({name, *cat.puzzles});
  }
  return out;
}

Result<bool> Veskballs::CheckAnswer(const std::string& cat, int64_t points,
                                    const std::string& answer) {
  auto c = getCat(cat);
  if (!c) return platform::Fail(fmt::format("No such category: {}", cat));
  auto stream = openFileEntry(*c->archive, "answers.txt");
  if (!stream) return platform::Fail("No answers.txt file");
  // The whole line has to match, byte for byte: 10 points and "foo" match "10 foo" but not "010
  // foo" or "10 foo bar".
  const std::string want = fmt::format("{} {}", points, answer);
  bool found = false;
  platform::LineReader lines(**stream);
  while (auto line = lines.Next()) {
    if (*line == want) {
      found = true;
      break;
    }
  }
  (void)(*stream)->Close();
  return found;
}

void Veskballs::refresh() {
  std::unique_lock lock(categoryLock_);
  auto listing = platform::ReadDir(*dir_, "/");
  // Returning before the removal loop keeps the open categories when the directory cannot be
  // listed; going on with nothing found would drop them all.
  if (!listing) {
    platform::Log("Error listing veskballs: " + listing.error().Text());
    return;
  }
  std::set<std::string> found;
  for (const platform::FileInfo& info : *listing) {
    if (!info.name.ends_with(".vb")) continue;
    std::string name = info.name.substr(0, info.name.size() - 3);
    // Noted before the file is opened, so the removal loop keeps categories that are already open.
    // A veskball that fails to open below never enters the map, so each later rescan that lists it
    // tries it again.
    found.insert(name);
    if (categories_.contains(name)) continue;

    auto opened = dir_->Open(info.name);
    if (!opened) {
      platform::Log(opened.error().Text());
      continue;
    }
    // Shared, so that the archive can hold the file while this function keeps a reference to close
    // it with when reading the archive fails.
    std::shared_ptr<platform::File> file(std::move(*opened));
    auto stat = file->Stat();
    if (!stat) {
      (void)file->Close();
      platform::Log(stat.error().Text());
      continue;
    }
    auto archive = ZipArchive::Open(file, stat->size);
    if (!archive) {
      (void)file->Close();
      platform::Log(archive.error().Text());
      continue;
    }
    platform::Log("Adding category: " + name);
    // Has to come before the archive is moved into the map entry on the next line.
    auto puzzles = readPuzzles(**archive, name);
    categories_.emplace(name, zipCategory{std::move(*archive), std::move(puzzles)});
  }
  for (auto it = categories_.begin(); it != categories_.end();) {
    if (found.contains(it->first)) {
      ++it;
      continue;
    }
    // The file closes once no entry stream of the category is left reading it.
    platform::Log("Removing category: " + it->first);
    // erase returns the following entry; advancing the erased iterator would be undefined.
    it = categories_.erase(it);
  }
}

void Veskballs::Maintain(platform::Duration updateInterval) {
  // Runs before the ticker exists, so categories do not wait a full period to appear. A failed
  // rescan is only logged, and the next tick tries again.
  refresh();
  platform::Ticker ticker(updateInterval);
  platform::TickCase tick(ticker);
  for (;;) {
    platform::Select({&tick});
    refresh();
  }
}

}  // namespace veskd
