#include "veskd/state/hint_log.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <unordered_set>
#include <vector>

#include "platform/log.h"
#include "platform/path.h"
#include "transpile/puzzle.h"
#include "veskd/state/log_files.h"

namespace veskd {

using platform::Status;

namespace {

// A queue file is named by the digest of its purchase's key: one name per
// team and hint, whatever bytes the team ID and category hold ("-" would let
// two keys join alike, and a long one overrun a file name), and no team ID,
// which is a credential, in a name that an error text or a listing shows.
// Empty in the one case the digest cannot be made (its all-zero stand-in
// would give every purchase one name).
std::string queueName(std::string_view teamID, std::string_view cat, int64_t points, int64_t n) {
  std::string name = transpile::Sha256Hex(HintKey(teamID, cat, points, n));
  if (name.find_first_not_of('0') == std::string::npos) return {};
  return name;
}

// Makes `dir` unless it exists, and flushes the state directory after a
// new one, so that a purchase queued in it outlives a machine crash.
Status ensureDir(const platform::View& fs, const std::string& dir) {
  if (auto info = fs.Stat(dir); info && info->IsDir()) return {};
  auto made = fs.Mkdir(dir, 0755);
  if (!made && !made.error().IsExist()) return made;
  return SyncDir(fs, "");
}

}  // namespace

// The stat is made outside the lock, which every /state takes: the lock is
// held only to compare, unless the file changed.
std::shared_ptr<const HintsVersion> HintLog::Current() {
  const platform::Time checkedAt = CoarseNow();
  const FileVersion v = StatFile(fs_, "hints.log");
  std::lock_guard lock(mu_);
  if (v == file_ && settled_) return version_;
  std::string text;
  if (v.present) {
    auto read = platform::ReadFile(fs_, "hints.log");
    if (!read) {
      platform::Logf("Reading hints log: {}", read.error().Text());
      return version_;
    }
    text = std::move(*read);
  }
  file_ = v;
  settled_ = SettledAt(v, checkedAt);
  if (text == bytes_ && version_) return version_;
  size_t malformed = 0;
  version_ = text.empty() ? HintsVersion::Empty() : HintsVersion::Read(text, &malformed);
  bytes_ = std::move(text);
  if (malformed > 0) platform::Logf("Hints log: {} malformed lines left out", malformed);
  return version_;
}

bool HintLog::Bought(const std::string& teamID, const std::string& cat, int64_t points,
                     int64_t n) {
  if (Current()->Holds(HintKey(teamID, cat, points, n))) return true;
  const std::string name = queueName(teamID, cat, points, n);
  return !name.empty() && fs_.Lstat("hints.new/" + name).has_value();
}

platform::Result<bool> HintLog::Queue(const HintPurchase& p) {
  auto back = ParseHintPurchase(p.String());
  if (!back || !(*back == p)) {
    return platform::Fail("Team ID and category must be non-empty and hold no white space");
  }
  if (Current()->Holds(p.Key())) return false;
  const std::string name = queueName(p.TeamID, p.Category, p.Points, p.N);
  if (name.empty()) return platform::Fail("cannot name the purchase's queue file");
  if (fs_.Lstat("hints.new/" + name)) {
    // Queued by another request, which may not have flushed the directory
    // yet: this answer must not go out before that either.
    if (auto st = SyncDir(fs_, "hints.new"); !st) {
      return platform::Fail(ClientError(st.error(), root_));
    }
    return false;
  }
  for (const char* dir : {"hints.tmp", "hints.new"}) {
    if (auto st = ensureDir(fs_, dir); !st) return platform::Fail(ClientError(st.error(), root_));
  }
  // A name of its own for each staging file: two requests for one hint
  // never write into the same file.
  const std::string staged =
      fmt::format("hints.tmp/{}.{}.{}", name, ::getpid(), staged_.fetch_add(1));
  auto f = fs_.OpenFile(staged, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (!f) return platform::Fail(ClientError(f.error(), root_));
  Status st = WriteAll(**f, p.String() + "\n");
  if (st) st = (*f)->Sync();
  auto closed = (*f)->Close();
  if (st) st = closed;
  if (st) st = fs_.Rename(staged, "hints.new/" + name);
  if (!st) {
    (void)fs_.Remove(staged);
    return platform::Fail(ClientError(st.error(), root_));
  }
  // The rename itself must outlive a crash before the purchase is answered.
  if (st = SyncDir(fs_, "hints.new"); !st) return platform::Fail(ClientError(st.error(), root_));
  return true;
}

// The log's lines are flushed before the queue files are removed, so a
// purchase is always in one of the two; one in both (after a crash between
// the flush and the removal) is found in the log by the next pass and only
// removed from the queue.
void HintLog::Merge() {
  auto entries = platform::ReadDir(fs_, "hints.new");
  if (!entries || entries->empty()) return;
  const auto log = Current();
  std::unordered_set<std::string> taken;
  std::string lines;
  std::vector<std::string> done;
  platform::LogBatch batch;
  // The files skipped are counted rather than named: one put there by hand
  // may carry anything in its name.
  size_t unreadable = 0, malformed = 0;
  for (const auto& entry : *entries) {
    const std::string path = "hints.new/" + entry.name;
    auto text = platform::ReadFile(fs_, path);
    if (!text) {
      ++unreadable;
      continue;
    }
    auto p = ParseHintPurchase(*text);
    if (!p) {
      ++malformed;
      continue;
    }
    done.push_back(path);
    if (log->Holds(p->Key()) || !taken.insert(p->Key()).second) continue;
    batch.Add(fmt::format("Hint bought: {} {} hint {}, cost {}", p->Category, p->Points, p->N,
                          p->Cost));
    lines.append(p->String()).push_back('\n');
  }
  if (unreadable > 0) batch.Add(fmt::format("Hint queue: {} files cannot be read", unreadable));
  if (malformed > 0) batch.Add(fmt::format("Hint queue: {} files are no purchase", malformed));
  batch.Flush();
  if (done.empty()) return;
  if (!lines.empty() && EndsMidLine(fs_, "hints.log")) lines.insert(lines.begin(), '\n');
  auto f = fs_.OpenFile("hints.log", O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (!f) {
    platform::Logf("Can't append to hints log: {}", f.error().Text());
    return;
  }
  // Flushed even when every purchase was one the log holds: its line may be
  // one whose flush failed in an earlier pass.
  Status st = lines.empty() ? Status() : WriteAll(**f, lines);
  if (st) st = (*f)->Sync();
  auto closed = (*f)->Close();
  if (st) st = closed;
  if (!st) {
    platform::Logf("Can't append to hints log: {}", st.error().Text());
    return;
  }
  for (const std::string& path : done) (void)fs_.Remove(path);
}

}  // namespace veskd
