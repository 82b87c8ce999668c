#include <fcntl.h>
#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <unordered_set>

#include "platform/lines.h"
#include "platform/log.h"
#include "platform/path.h"
#include "veskd/state/award_queue.h"
#include "veskd/state/file_version.h"
#include "veskd/state/log_files.h"

namespace veskd {

using platform::Result;
using platform::Status;

namespace {

// A team ID or category that is empty or holds white space formats into a
// line that does not read back as the same award; queueing it would report
// success for an award the merge can never take.
bool readsBack(const award::T& a) {
  auto back = award::Parse(a.String());
  return back && back->Equal(a) && back->When == a.When;
}

// A staging file is flushed before the rename that publishes it, so that a
// machine crash cannot leave an acknowledged award as an empty queue file.
Status writeDurably(const platform::View& fs, const std::string& name, std::string_view data) {
  auto f = fs.OpenFile(name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (!f) return platform::Fail(f.error());
  Status st = WriteAll(**f, data);
  if (st) st = (*f)->Sync();
  auto closed = (*f)->Close();
  if (!st) return st;
  return closed;
}

// Overwrites the spare staging file `path` with `data` and flushes it. The
// file keeps its inode and its block, which a new file would have to take
// from the file system, and a deleted one give back.
Status rewriteDurably(const platform::View& fs, const std::string& path, std::string_view data) {
  auto f = fs.OpenFile(path, O_WRONLY | O_NOFOLLOW, 0);
  if (!f) return platform::Fail(f.error());
  Status st;
  if (auto info = (*f)->Stat(); !info) {
    st = platform::Fail(info.error());
  } else if (!info->IsRegular() || info->links != 1) {
    // Something else was put in its place; it is not written through.
    st = platform::Fail(fmt::format("{}: not a spare staging file", path));
  }
  if (st) st = WriteAll(**f, data);
  if (st) st = (*f)->Truncate(static_cast<int64_t>(data.size()));
  if (st) st = (*f)->Sync();
  auto closed = (*f)->Close();
  if (!st) return st;
  return closed;
}

// Reads the queue file `path` and tells which file it was.
Result<std::string> readQueueFile(const platform::View& fs, const platform::FileInfo& listed,
                                  const std::string& path, platform::FileInfo& read) {
  // A read that moved the access time would make one more inode write.
  auto f = fs.OpenFile(path, O_RDONLY | O_NOATIME, 0);
  if (!f && f.error().Errno() == EPERM) f = fs.Open(path);  // not the file's owner
  if (!f) return platform::Fail(f.error());
  auto info = (*f)->Stat();
  // A link put there by hand is known by the link, as the listing shows it.
  read = info && listed.IsRegular() ? *info : listed;
  auto data = platform::ReadToEnd(**f);
  (void)(*f)->Close();
  return data;
}

}  // namespace

platform::Status AwardQueue::Queue(const award::T& a, const PointsLogVersion& log) {
  if (!readsBack(a)) {
    return platform::Fail("Team ID and category must be non-empty and hold no white space");
  }
  if (log.Holds(a)) {
    return platform::Fail("Points already awarded to this team in this category");
  }

  const std::string n = fmt::format("{}-{}-{}", a.TeamID, a.Category, a.Points);
  const std::string staged = "points.tmp/" + n;
  // A "/" in the category would make the name a path: into a directory that
  // does not exist, or, once cleaned, onto the queue file of another award
  // ("x/../web-1" and "y/../web-1" are one file), which would then be lost.
  if (!platform::IsPlainName(n)) return platform::Fail(platform::Error::NotExist("open", staged));

  const std::string text = a.String();
  std::optional<std::string> spare = flushes_.TakeSpare();
  if (spare && !rewriteDurably(fs_, *spare, text)) {
    // Whatever went wrong with it, a new file is tried, and tells the error.
    (void)fs_.Remove(*spare);
    spare.reset();
  }
  if (!spare) {
    if (auto st = writeDurably(fs_, staged, text); !st) {
      return platform::Fail(ClientError(st.error(), root_));
    }
  }
  // The rename is the moment the award becomes visible to the merge.
  if (auto st = flushes_.Enqueue(spare ? *spare : staged, n); !st) {
    if (spare) flushes_.KeepSpare(std::move(*spare));
    return platform::Fail(ClientError(st.error(), root_));
  }
  // Flushing the queue directory makes the rename itself outlive a machine
  // crash before the award is acknowledged.
  if (auto st = queueFlush_.Run([this] { return SyncDir(fs_, "points.new"); }); !st) {
    return platform::Fail(ClientError(st.error(), root_));
  }

  return {};
}

size_t AwardQueue::Queued() {
  auto entries = platform::ReadDir(fs_, "points.new");
  if (!entries) return 0;
  return static_cast<size_t>(std::count_if(entries->begin(), entries->end(), [&](const auto& e) {
    return !flushes_.Handed(e);
  }));
}

platform::Result<std::shared_ptr<platform::File>> AwardQueue::appendablePointsLog() {
  if (flushes_.TakeLogFailure()) pointsLog_.reset();
  if (pointsLog_) {
    // The open file is kept only while it is still the one at that name: one
    // put there by hand, by a rename, or a reset takes the next lines.
    auto named = fs_.Stat("points.log");
    auto open = pointsLog_->Stat();
    if (!named || !open || named->dev != open->dev || named->ino != open->ino) {
      pointsLog_.reset();
    }
  }
  if (!pointsLog_) {
    auto f = fs_.OpenFile("points.log", O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (!f) return platform::Fail(f.error());
    pointsLog_ = std::move(*f);
  }
  return pointsLog_;
}

// One pass takes every award of the queue: it checks each against the
// snapshot's awards and those taken before it in the pass, and appends all
// new ones with one write. The flush of that write and the removal of the
// queue files follow on flushes_'s thread, so the next pass can start at
// once; it leaves the files still waiting for their removal alone.
void AwardQueue::Merge(const StateSnapshot& snap) {
  flushes_.ForgetRemoved();
  auto entries = platform::ReadDir(fs_, "points.new");
  if (!entries) {
    platform::Log(entries.error().Text());
    return;
  }
  std::unordered_set<std::string> taken;
  std::string lines;
  std::vector<FlushBehind::Claim> merged;
  uint64_t fresh = 0;
  platform::LogBatch log;
  for (const auto& entry : *entries) {
    if (flushes_.Handed(entry)) continue;
    const std::string path = "points.new/" + entry.name;
    const FlushBehind::Claim claim = flushes_.Take(entry.name);
    platform::FileInfo read;
    auto content = readQueueFile(fs_, entry, path, read);
    if (!content) {
      flushes_.Drop(claim);
      log.Add(fmt::format("Opening new points: {}", content.error().Text()));
      continue;
    }
    auto a = award::Parse(*content);
    if (!a) {
      flushes_.Drop(claim);
      log.Add(fmt::format("Can't parse award file {}: {}", path, a.error().Text()));
      continue;
    }
    flushes_.Read(claim, read);
    merged.push_back(claim);
    if (snap.Log->Holds(*a) || !taken.insert(PointsLogVersion::AwardKey(*a)).second) {
      log.Add(fmt::format("Skipping duplicate points: {}", a->String()));
      continue;
    }
    log.Add(fmt::format("Award: {}", a->String()));
    lines.append(a->String()).push_back('\n');
    ++fresh;
  }
  log.Flush();
  if (merged.empty()) return;

  auto dropAll = [&] {
    for (const auto& claim : merged) flushes_.Drop(claim);
  };
  auto file = appendablePointsLog();
  if (!file) {
    platform::Logf("Can't append to points log: {}", file.error().Text());
    dropAll();
    return;
  }
  // A line appended after a torn one would be read as part of it.
  if (!lines.empty() && EndsMidLine(fs_, "points.log")) lines.insert(lines.begin(), '\n');
  if (!lines.empty()) {
    if (Status st = WriteAll(**file, lines); !st) {
      pointsLog_.reset();
      platform::Logf("Can't append to points log: {}", st.error().Text());
      dropAll();
      return;
    }
  }
  // Counted as merged once readers see the lines; a flush that fails leaves
  // them in the log, and the next pass finds them duplicates.
  merged_.fetch_add(fresh);
  // Flushed even when every award was a duplicate: the line it duplicates
  // may be one whose flush failed in an earlier pass.
  flushes_.Hand(std::move(*file), std::move(merged));
}

}  // namespace veskd
