#include <fcntl.h>
#include <fmt/format.h>

#include <algorithm>

#include "platform/lines.h"
#include "platform/log.h"
#include "platform/path.h"
#include "veskd/state/award_line.h"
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

bool inLog(const award::List& log, const award::T& a) {
  for (const auto& old : log) {
    if (old.Equal(a)) return true;
  }
  return false;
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
  if (inLog(PointsLog(), a)) {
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
  if (auto st = syncDir(*fs_, "points.new"); !st) return platform::Fail(clientError(st.error()));

  refreshNow_.Send(true);
  return {};
}

void State::collectPoints() {
  auto entries = platform::ReadDir(*fs_, "points.new");
  if (!entries) {
    platform::Log(entries.error().Text());
    return;
  }
  for (const auto& entry : *entries) {
    const std::string path = "points.new/" + entry.name;
    auto content = platform::ReadFile(*fs_, path);
    if (!content) {
      platform::Logf("Opening new points: {}", content.error().Text());
      continue;
    }
    auto a = award::Parse(*content);
    if (!a) {
      platform::Logf("Can't parse award file {}: {}", path, a.error().Text());
      continue;
    }
    if (inLog(PointsLog(), *a)) {
      platform::Logf("Skipping duplicate points: {}", a->String());
    } else {
      platform::Logf("Award: {}", a->String());
      auto log = fs_->OpenFile("points.log", O_WRONLY | O_CREAT | O_APPEND, 0644);
      if (!log) {
        platform::Logf("Can't append to points log: {}", log.error().Text());
        return;
      }
      // A line appended after a torn one would be read as part of it.
      const std::string line = (endsMidLine(*fs_) ? "\n" : "") + a->String() + "\n";
      bool complete;
      Status st = writeAndSync(**log, line, complete);
      (void)(*log)->Close();
      // Until the line is on stable storage the queue file is the award's
      // only durable copy; keep it for the next pass.
      if (!st) {
        platform::Logf("Can't append to points log: {}", st.error().Text());
        return;
      }
      awardsMerged_.fetch_add(1);
    }
    if (auto st = fs_->Remove(path); !st) {
      platform::Logf("Unable to remove new points file: {}", st.error().Text());
    }
  }
}

award::List State::PointsLog() {
  award::List out;
  auto f = fs_->Open("points.log");
  if (!f) {
    platform::Log(f.error().Text());
    return out;
  }
  // Room for 200 awards, or for as many as the file's size suggests, so a long
  // log is not copied over and over while it is read.
  auto info = (*f)->Stat();
  // Sized from the file, up to a bound: the file is the operators' and may
  // hold anything.
  const size_t size = std::min<size_t>(info ? static_cast<size_t>(info->size) : 0, 64 << 20);
  out.reserve(std::max<size_t>(200, size / 24));
  // Every line read is logged with its date-and-time prefix: the batch ends
  // up near twice the log's size.
  platform::LogBatch batch;
  batch.Reserve(size * 2 + 4096);
  platform::LineReader lines(**f);
  while (auto line = lines.Next()) {
    batch.Add(*line);
    if (auto plain = ParsePlainAwardLine(*line)) {
      out.push_back(std::move(*plain));
      continue;
    }
    auto a = award::Parse(*line);
    if (!a) {
      batch.Add(fmt::format("Skipping malformed award line {}: {}", *line, a.error().Text()));
      continue;
    }
    out.push_back(std::move(*a));
  }
  (void)(*f)->Close();
  batch.Flush();
  return out;
}

std::string State::Messages() {
  auto content = platform::ReadFile(*fs_, "messages.html");
  return content ? std::move(*content) : std::string();
}

}  // namespace veskd
