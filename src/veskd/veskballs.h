// Veskballs: the puzzle provider of a running contest. The veskball directory
// holds one ZIP archive per category, named after it with the suffix ".vb",
// carrying "puzzles.txt" (the point values), "answers.txt" (lines "%d %s") and
// content/N/ for every puzzle. A veskball is opened, and its central directory
// read, when a rescan first finds it; later changes to the same file are not
// seen, and a rescan that no longer lists it drops the category. Since the
// archive never changes, its "puzzles.txt" is read once, when it is opened
// (and a line that is not a number logged then), not at every inventory.
//
// Every operation may be called from any number of threads at once. The map of
// open categories is guarded by categoryLock: a rescan holds its write side
// throughout, lookups hold the read side only while they look. Archives never
// change once read, so entries are read without the lock. A dropped category's
// veskball stays open until its last entry stream is closed, so a download or
// an answer check that started before the drop completes.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "platform/zip.h"
#include "veskd/provider.h"

namespace veskd {

class Veskballs : public PuzzleProvider {
 public:
  explicit Veskballs(platform::ViewPtr dir);

  Result<bool> CheckAnswer(const std::string& cat, int64_t points,
                           const std::string& answer) override;
  std::vector<Category> Inventory() override;
  // Rescans at once, then at every tick of a ticker with this period; never returns.
  void Maintain(platform::Duration updateInterval) override;
  Result<OpenFile> Open(const std::string& cat, int64_t points,
                        const std::string& filename) override;

  // One rescan of the veskball directory: opens new veskballs, drops the
  // categories whose files are gone. Maintain calls it; so do tests.
  void refresh();

 private:
  // One open veskball. The archive owns the veskball file and closes it when
  // the last reference, the map's or an entry stream's, goes.
  struct zipCategory {
    std::shared_ptr<const platform::ZipArchive> archive;
    // The point values of "puzzles.txt", sorted; nullopt when it has none.
    std::optional<std::vector<int64_t>> puzzles;
  };

  std::optional<zipCategory> getCat(const std::string& cat);

  const platform::ViewPtr dir_;
  std::map<std::string, zipCategory> categories_;
  std::shared_mutex categoryLock_;
};

std::shared_ptr<Veskballs> NewVeskballs(platform::ViewPtr dir);

}  // namespace veskd
