// Veskballs: the puzzle provider of a running contest. The veskball directory
// holds one ZIP archive per category, named after it with the suffix ".vb",
// carrying "puzzles.txt" (the point values), "answers.txt" (lines "%d %s") and
// content/N/ for every puzzle. A veskball is opened, and its central directory
// read, when a rescan first finds it, and a rescan that no longer lists it
// drops the category. A rescan that finds another file under the name, or the
// file with another size or modification time (an operator copied a new
// veskball over it), reads the file again: once it reads as a whole archive it
// replaces the old one. Until then the category is served from the old archive
// while the file that was indexed is still as it was indexed (the new one came
// in by a rename), and is withdrawn, with a log line, when it is not (it was
// overwritten in place, so the old index no longer describes its bytes).
// Since an archive never changes once indexed, its "puzzles.txt",
// "answers.txt" and "hints.txt" are read when the archive is (and a line of
// "puzzles.txt" that is not a number logged then), not at every inventory,
// answer or hint: the answers into a hash set, the point values into the
// inventory that every request shares until a rescan changes it, the paid
// hints into a map by point value. A "hints.txt" line that does not read
// refuses the veskball, since skipping it would renumber the hints after it.
// So are its lists of puzzles set apart ("answer-case.txt",
// "answer-per-team.txt"). A veskball whose lists are past
// the bounds of answer_index.h is refused with a log line, once for as long
// as the file stays as it is.
//
// Every operation may be called from any number of threads at once. The map of
// open categories is guarded by categoryLock_. A rescan holds its write side
// throughout, the file reads included: the listing, the look at each veskball
// (stat, fstat) and, for a new or changed one, its central directory and its
// "puzzles.txt"; lookups wait while it does. Lookups hold the read side while
// they find a category and take what they need of it (its archive for Open,
// its answer index for CheckAnswer, the shared inventory) and read no file
// under it. Archives never change once read, so entries ("answers.txt", content)
// are read without the lock; a rescan's look at an open veskball (fstat) goes
// on beside their positioned reads. A dropped category's
// veskball stays open until its last entry stream is closed, so a download or
// an answer check that started before the drop completes.
//
// Deflated entries of up to kMaxCachedEntry bytes are inflated (and their
// CRC-32 checked) once, on their first request, and their bytes kept with the
// archive they came from, so that every later request is served from memory
// and a replaced archive takes its bytes with it. All archives' kept bytes
// together stay within kCacheBudget; past it entries inflate per request. A
// damaged entry is not kept: it is served, and fails, as a stream.
#pragma once

#include <cstdint>
#include <atomic>
#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/env.h"
#include "platform/fs.h"
#include "platform/zip.h"
#include "veskd/content/answer_index.h"
#include "veskd/content/provider.h"

namespace veskd {

class Veskballs : public PuzzleProvider {
 public:
  static constexpr int64_t kMaxCachedEntry = int64_t{1} << 20;
  static constexpr int64_t kCacheBudget = int64_t{64} << 20;

  // `env` gives the rescans' ticker.
  explicit Veskballs(platform::ViewPtr dir, platform::Env* env = platform::Env::Default());

  Result<bool> CheckAnswer(const std::string& cat, int64_t points,
                           const std::string& answer) override;
  SharedInventory Inventory() override;
  // Rescans at once, then at every tick of a ticker with this period, which
  // must be positive; never returns.
  void Maintain(platform::Duration updateInterval) override;
  Result<OpenFile> Open(const std::string& cat, int64_t points,
                        const std::string& filename) override;
  // As the veskball's "answer-per-team.txt" lists the puzzle; an error of
  // kind kNotExist when the category is not open.
  Result<bool> PerTeam(const std::string& cat, int64_t points) override;
  // From the veskball's "hints.txt"; none when it has no such list or no
  // line for the puzzle. kNotExist when "puzzles.txt" does not list it.
  Result<std::vector<PaidHint>> PaidHints(const std::string& cat, int64_t points) override;

  // One rescan of the veskball directory: opens new veskballs, drops the
  // categories whose files are gone. Maintain calls it; so do tests.
  void refresh();

 private:
  // The inflated bytes of one archive's deflated entries, kept while the
  // archive is the category's. Its bytes count against `total`, shared by all
  // archives, and are given back when it goes.
  class inflatedCache {
   public:
    explicit inflatedCache(std::shared_ptr<std::atomic<int64_t>> total)
        : total_(std::move(total)) {}
    ~inflatedCache() { total_->fetch_sub(kept_); }
    inflatedCache(const inflatedCache&) = delete;
    inflatedCache& operator=(const inflatedCache&) = delete;

    // The entry's bytes; inflates and keeps them on the first call. nullptr
    // when they are not kept: too big, over the budget, or damaged.
    std::shared_ptr<const std::string> Get(const platform::ZipArchive& archive,
                                           const platform::ZipEntry& entry);

   private:
    const std::shared_ptr<std::atomic<int64_t>> total_;
    std::mutex mu_;
    std::unordered_map<const platform::ZipEntry*, std::shared_ptr<const std::string>> bytes_;
    int64_t kept_ = 0;  // guarded by mu_
  };

  // One open veskball. The archive owns the veskball file and closes it when
  // the last reference, the map's or an entry stream's, goes.
  struct zipCategory {
    std::shared_ptr<const platform::ZipArchive> archive;
    // The veskball file, shared with the archive, and what it was when indexed.
    std::shared_ptr<platform::File> file;
    platform::FileInfo indexed;
    // A changed file under the category's name that did not read as an
    // archive, so that it is reported once and not read again until it changes.
    std::optional<platform::FileInfo> rejected;
    // The point values of "puzzles.txt", sorted; nullopt when it has none.
    std::optional<std::vector<int64_t>> puzzles;
    // The lines of "answers.txt"; null when it has none.
    std::shared_ptr<const AnswerIndex> answers;
    // The lines of "hints.txt" by point value; null when it has none.
    std::shared_ptr<const std::map<int64_t, std::vector<PaidHint>>> hints;
    // The point values of "answer-per-team.txt": puzzles whose answers hold
    // the team-token marker.
    std::set<int64_t> perTeam;
    std::shared_ptr<inflatedCache> inflated;
  };
  // A veskball opened with its lists read, and the log lines that reading
  // "puzzles.txt" gave, to be written once the category is announced.
  struct openedVeskball {
    zipCategory category;
    std::vector<std::string> listLog;
  };

  // The category's archive and its inflated bytes; both nullptr when it is not open.
  std::pair<std::shared_ptr<const platform::ZipArchive>, std::shared_ptr<inflatedCache>>
  getCatForContent(const std::string& cat);
  // Opens the veskball `name` and reads its index and its lists; the error
  // says why it cannot be served.
  // `byLists` is set when it is refused for its lists.
  static Result<openedVeskball> openVeskball(const platform::View& dir, const std::string& name,
                                             bool* byLists = nullptr);
  // Opens the new veskball `fileName`, logging why not; remembers a refusal
  // by the lists' bounds so that the same file is not read again.
  std::optional<openedVeskball> openNew(const platform::FileInfo& info);
  // The inventory of categories_ as it is now.
  SharedInventory buildInventory() const;
  // Rereads the open category `name` when its file changed; false when it is withdrawn.
  bool recheck(const std::string& name, zipCategory& cat);

  const platform::ViewPtr dir_;
  platform::Env* const env_;
  std::map<std::string, zipCategory> categories_;
  // The veskballs refused for their lists, by file name, as they were then.
  std::map<std::string, platform::FileInfo> refused_;
  // Rebuilt by a rescan that changes a category, shared by every request.
  SharedInventory inventory_ = std::make_shared<const std::vector<Category>>();
  std::shared_mutex categoryLock_;
  const std::shared_ptr<std::atomic<int64_t>> cachedBytes_ =
      std::make_shared<std::atomic<int64_t>>(0);
};

std::shared_ptr<Veskballs> NewVeskballs(platform::ViewPtr dir,
                                        platform::Env* env = platform::Env::Default());

}  // namespace veskd
