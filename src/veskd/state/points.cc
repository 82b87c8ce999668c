#include <fcntl.h>
#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>

#include "platform/lines.h"
#include "platform/log.h"
#include "platform/path.h"
#include "veskd/state/state.h"

namespace veskd {
namespace {

// A team ID or category that is empty or holds white space formats into a
// line that does not read back as the same award; queueing it would report
// success for an award the merge can never take.
bool readsBack(const award::T& a) {
  auto back = award::Parse(a.String());
  return back && back->Equal(a) && back->When == a.When;
}

// Writes all of `data` and flushes it to stable storage. `complete` tells
// whether every byte reached the file, flushed or not.
Status writeAndSync(platform::File& f, std::string_view data, bool& complete) {
  auto n = f.Write(data);
  complete = n && *n == data.size();
  if (!n) return platform::Fail(n.error());
  if (!complete) return platform::Fail(fmt::format("write {}: short write", f.Name()));
  return f.Sync();
}

// A staging file is flushed before the rename that publishes it, so that a
// machine crash cannot leave an acknowledged award as an empty queue file.
Status writeDurably(const platform::View& fs, const std::string& name, std::string_view data) {
  auto f = fs.OpenFile(name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (!f) return platform::Fail(f.error());
  bool complete;
  Status st = writeAndSync(**f, data, complete);
  auto closed = (*f)->Close();
  if (!st) return st;
  return closed;
}

// Whether the points log's last line lacks its line feed, as after a write
// that failed part-way, in this process or before a restart.
bool endsMidLine(const platform::View& fs) {
  auto f = fs.Open("points.log");
  if (!f) return false;
  auto info = (*f)->Stat();
  if (!info || info->size == 0) return false;
  char last = '\n';
  if (!(*f)->Seek(info->size - 1, platform::Whence::kStart)) return false;
  auto n = (*f)->Read(&last, 1);
  return n && *n == 1 && last != '\n';
}

Status syncDir(const platform::View& fs, const std::string& name) {
  auto d = fs.Open(name);
  if (!d) return platform::Fail(d.error());
  Status st = (*d)->Sync();
  (void)(*d)->Close();
  return st;
}

}  // namespace

Status State::AwardPoints(const std::string& teamID, const std::string& cat, int64_t points) {
  const award::T a{platform::UnixSeconds(now_()), teamID, cat, points};
  if (auto name = TeamName(teamID); !name) return platform::Fail(clientError(name.error()));
  if (!readsBack(a)) {
    return platform::Fail("Team ID and category must be non-empty and hold no white space");
  }
  if (Snapshot()->Log->Holds(a)) {
    return platform::Fail("Points already awarded to this team in this category");
  }

  const std::string n = fmt::format("{}-{}-{}", teamID, cat, points);
  const std::string staged = "points.tmp/" + n;
  // A "/" in the category would make the name a path: into a directory that
  // does not exist, or, once cleaned, onto the queue file of another award
  // ("x/../web-1" and "y/../web-1" are one file), which would then be lost.
  if (!platform::IsPlainName(n)) return platform::Fail(platform::Error::NotExist("open", staged));

  if (auto st = writeDurably(*fs_, staged, a.String()); !st) {
    return platform::Fail(clientError(st.error()));
  }
  // The rename is the moment the award becomes visible to the merge.
  if (auto st = fs_->Rename(staged, "points.new/" + n); !st) {
    return platform::Fail(clientError(st.error()));
  }
  // Flushing the queue directory makes the rename itself outlive a machine
  // crash before the award is acknowledged.
  if (auto st = queueFlush_.Run([this] { return syncDir(*fs_, "points.new"); }); !st) {
    return platform::Fail(clientError(st.error()));
  }

  refreshNow_.Send(true);
  return {};
}

// One pass takes every award of the queue: it checks each against the
// snapshot's awards and those taken before it in the pass, appends all new
// ones with one write and one flush, and only then removes their queue files.
void State::collectPoints() {
  auto entries = platform::ReadDir(*fs_, "points.new");
  if (!entries) {
    platform::Log(entries.error().Text());
    return;
  }
  const auto snap = Snapshot();
  std::unordered_set<std::string> taken;
  std::string lines;
  std::vector<std::string> merged;
  uint64_t fresh = 0;
  platform::LogBatch log;
  for (const auto& entry : *entries) {
    const std::string path = "points.new/" + entry.name;
    auto content = platform::ReadFile(*fs_, path);
    if (!content) {
      log.Add(fmt::format("Opening new points: {}", content.error().Text()));
      continue;
    }
    auto a = award::Parse(*content);
    if (!a) {
      log.Add(fmt::format("Can't parse award file {}: {}", path, a.error().Text()));
      continue;
    }
    merged.push_back(path);
    if (snap->Log->Holds(*a) || !taken.insert(PointsLogVersion::AwardKey(*a)).second) {
      log.Add(fmt::format("Skipping duplicate points: {}", a->String()));
      continue;
    }
    log.Add(fmt::format("Award: {}", a->String()));
    lines.append(a->String()).push_back('\n');
    ++fresh;
  }
  log.Flush();
  if (merged.empty()) return;

  auto file = fs_->OpenFile("points.log", O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (!file) {
    platform::Logf("Can't append to points log: {}", file.error().Text());
    return;
  }
  // A line appended after a torn one would be read as part of it.
  if (!lines.empty() && endsMidLine(*fs_)) lines.insert(lines.begin(), '\n');
  // Flushed even when every award was a duplicate: the line it duplicates
  // may be one whose flush failed in an earlier pass.
  bool complete = true;
  Status st = lines.empty() ? (*file)->Sync() : writeAndSync(**file, lines, complete);
  (void)(*file)->Close();
  // Until the lines are on stable storage the queue files are the awards'
  // only durable copies; keep them for the next pass.
  if (!st) {
    platform::Logf("Can't append to points log: {}", st.error().Text());
    return;
  }
  awardsMerged_.fetch_add(fresh);
  for (const std::string& path : merged) {
    if (auto rm = fs_->Remove(path); !rm) {
      log.Add(fmt::format("Unable to remove new points file: {}", rm.error().Text()));
    }
  }
}

}  // namespace veskd
