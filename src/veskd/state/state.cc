#include "veskd/state/state.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <array>
#include <optional>
#include <vector>

#include "platform/log.h"
#include "platform/path.h"

namespace veskd {
namespace {

constexpr std::string_view kTeamIDAlphabet = "234678abcdefhikmnpqrtwxyz=";
constexpr int kTeamIDs = 100;
constexpr size_t kTeamIDLength = 8;

}  // namespace

// Bytes at or above the largest multiple of the alphabet's size are drawn
// again, so every character is equally likely.
std::optional<std::string> DrawTeamIDs(platform::Env& env, size_t count) {
  constexpr unsigned kLimit = 256 / kTeamIDAlphabet.size() * kTeamIDAlphabet.size();
  std::string out;
  out.reserve(count * (kTeamIDLength + 1));
  std::array<unsigned char, 256> pool;
  size_t used = pool.size();
  size_t inID = 0;
  while (out.size() < count * (kTeamIDLength + 1)) {
    if (used == pool.size()) {
      if (auto st = env.RandomBytes(pool.data(), pool.size()); !st) {
        platform::Logf("Can't draw team IDs: {}", st.error().Text());
        return std::nullopt;
      }
      used = 0;
    }
    const unsigned char b = pool[used++];
    if (b >= kLimit) continue;
    out.push_back(kTeamIDAlphabet[b % kTeamIDAlphabet.size()]);
    if (++inID == kTeamIDLength) {
      out.push_back('\n');
      inID = 0;
    }
  }
  return out;
}

namespace {

// Creates `name` read-write and truncated and writes `text`; a file that
// cannot be created is skipped and write errors are ignored, as for every
// file of a fresh layout.
void writeLayoutFile(const platform::View& fs, const std::string& name, std::string_view text) {
  auto f = fs.Create(name);
  if (!f) return;
  if (!text.empty()) (void)(*f)->Write(text);
  (void)(*f)->Close();
}

// "20200131T140509Z": the basic ISO 8601 form of a UTC time, which is a plain
// file name and sorts as the time does.
std::string compactTime(platform::Time t) {
  std::string out;
  for (char c : platform::FormatRFC3339(t)) {
    if (c != '-' && c != ':') out.push_back(c);
  }
  return out;
}

// What a reset sets aside rather than deletes.
constexpr const char* kContestFiles[] = {"points.log", "teams",     "points.new", "points.tmp",
                                         "hints.log",  "hints.new", "hints.tmp"};
// The operators' files that a reset writes anew. Copies are kept, not the
// files themselves: until the fresh ones are written the old ones stay in
// place, and "dry run, then reset" only needs them copied back.
constexpr const char* kOperatorFiles[] = {"hours", "messages.html"};

// Whether the directory holds a contest a reset would set aside. Without one
// the layout is a first start (or follows a wipe by hand).
bool holdsContest(const platform::View& fs) {
  for (const char* name : kContestFiles) {
    if (fs.Lstat(name)) return true;
  }
  return false;
}

// Copies the operator's file `name` into `dir`, with its permission bits.
Status keepCopy(const platform::View& fs, const std::string& name, const std::string& dir) {
  auto info = fs.Stat(name);
  if (!info) return platform::Fail(info.error());
  auto text = platform::ReadFile(fs, name);
  if (!text) return platform::Fail(text.error());
  return platform::WriteFile(fs, dir + "/" + name, *text, info->mode & 07777);
}

// Moves the points log, the registrations and the award queue of the contest
// being reset into a new directory "reset-TIME" (with "-N" added when a reset
// in the same second made one already), and copies "hours" and
// "messages.html" there first. Nothing is kept, and no directory made, when
// none of them exists. Fails when they cannot all be kept; what was kept by
// then stays in the new directory.
Status keepResetContest(const platform::View& fs, platform::Time now) {
  std::vector<std::string> present, copied;
  for (const char* name : kContestFiles) {
    if (fs.Lstat(name)) present.emplace_back(name);
  }
  for (const char* name : kOperatorFiles) {
    if (auto info = fs.Stat(name); info && info->IsRegular()) copied.emplace_back(name);
  }
  if (present.empty() && copied.empty()) return {};
  const std::string base = "reset-" + compactTime(now);
  std::string dir = base;
  for (int n = 1;; ++n) {
    auto made = fs.Mkdir(dir, 0755);
    if (made) break;
    if (!made.error().IsExist() || n == 100) return made;
    dir = fmt::format("{}-{}", base, n);
  }
  for (const std::string& name : copied) {
    if (auto st = keepCopy(fs, name, dir); !st) return st;
  }
  for (const std::string& name : present) {
    if (auto st = fs.Rename(name, dir + "/" + name); !st) return st;
  }
  platform::LogBatch log;
  if (!present.empty()) log.Add(fmt::format("Previous contest kept in {}", dir));
  for (const std::string& name : copied) {
    log.Add(fmt::format("{} copied to {}/{} before a new one is written; copy it back to keep it",
                        name, dir, name));
  }
  log.Flush();
  return {};
}

}  // namespace

namespace {

// The state directory's own path, as it shows in the texts of errors.
std::string rootOf(const platform::View& dir) {
  auto root = dir.RealPath("");
  return root && *root != "." ? *root : "";
}

// The operating system's path of the directory a view shows, when it is a
// base-path view of the operating system's file system; empty otherwise.
std::string osPath(const platform::ViewPtr& dir) {
  const auto* base = dynamic_cast<const platform::BasePathFs*>(dir.get());
  if (!base || base->Source() != platform::NewOsFs()) return "";
  auto path = base->RealPath(".");
  return path ? *path : "";
}

}  // namespace

State::State(platform::ViewPtr dir, platform::Env* env)
    : platform::ViewWrapper(dir),
      fs_(std::move(dir)),
      env_(env),
      root_(rootOf(*fs_)),
      watch_(osPath(fs_)),
      teams_(fs_, watch_, root_),
      snapshots_(*fs_, watch_, teams_),
      awards_(*fs_, flushBehind_, root_),
      hints_(*fs_, root_),
      schedule_(*fs_) {
  flushBehind_.SetFlushObserver([this] { (void)eventsWaiting_.TrySend(true); });
  events_.Feed().Recover(*fs_);
}

State::~State() {
  flushBehind_.Drain();
  if (eventWriter_) (void)eventWriter_->Close();
}

std::shared_ptr<State> NewState(platform::ViewPtr stateDir, platform::Env* env) {
  auto state = std::make_shared<State>(std::move(stateDir), env);
  if (auto st = state->reopenEventLog(); !st) platform::Fatal(st.error().Text());
  return state;
}

Status State::reopenEventLog() {
  flushBehind_.Drain();  // no flush of the old file may still be under way
  if (eventWriter_) {
    if (auto st = eventWriter_->Close(); !st) platform::Log(st.error().Text());
    eventWriter_.reset();
  }
  auto f = fs_->OpenFile("event.log", O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (!f) return platform::Fail(f.error());
  eventWriter_ = std::move(*f);
  return {};
}

void State::maybeInitialize() {
  auto marker = fs_->Stat("initialized");
  if (marker || !marker.error().IsNotExist()) return;

  const platform::Time now = Now();
  const std::string initTime = platform::FormatRFC3339(now);
  if (holdsContest(*fs_)) {
    platform::Log("initialized file missing, re-initializing");
  } else {
    platform::Logf("Laying out a new contest in {}", root_.empty() ? "." : root_);
  }
  // Earlier passes' queue files are removed before the queue is set aside.
  flushBehind_.Drain();
  // A contest is never wiped: while it cannot be set aside, the reset waits.
  if (auto st = keepResetContest(*fs_, now); !st) {
    platform::Logf("Can't keep the previous contest, not re-initializing: {}", st.error().Text());
    return;
  }

  for (const char* name : {"enabled", "hours", "points.log", "messages.html", "veskd.log"}) {
    (void)fs_->Remove(name);
  }
  for (const char* name : {"points.tmp", "points.new", "teams"}) (void)fs_->RemoveAll(name);
  flushBehind_.ForgetSpares();
  awards_.ForgetLog();

  if (auto st = reopenEventLog(); !st) platform::Fatal(st.error().Text());

  for (const char* name : {"points.tmp", "points.new", "teams"}) (void)fs_->Mkdir(name, 0755);

  // Issued IDs outlive a reset, and operators may supply their own list.
  if (auto f = fs_->OpenFile("teamids.txt", O_WRONLY | O_CREAT | O_EXCL, 0644)) {
    if (auto ids = DrawTeamIDs(*env_, kTeamIDs)) (void)(*f)->Write(*ids);
    (void)(*f)->Close();
  }

  writeLayoutFile(*fs_, "initialized",
                  "initialized: remove to re-initialize the contest.\n"
                  "\n"
                  "This instance was initaliazed at " + initTime + "\n");
  writeLayoutFile(*fs_, "enabled", "enabled: remove or rename to suspend the contest.\n");
  writeLayoutFile(*fs_, "hours",
                  "# hours: when the contest is enabled\n"
                  "#\n"
                  "# Enable:  + timestamp\n"
                  "# Disable: - timestamp\n"
                  "#\n"
                  "# You can have multiple start/stop times.\n"
                  "# Whatever time is the most recent, wins.\n"
                  "# Times in the future are ignored.\n"
                  "\n"
                  "+ " + initTime + "\n"
                  "- 3019-10-31T00:00:00Z\n");
  writeLayoutFile(*fs_, "messages.html",
                  "<!-- messages.html: put client broadcast messages here. -->\n");
  writeLayoutFile(*fs_, "points.log", "");
}

namespace {

// Creates a file that nothing else uses in `dir` (a name relative to the view)
// and removes it again.
Status probeWritable(const platform::View& fs, const std::string& dir) {
  const std::string probe =
      (dir.empty() ? "" : dir + "/") + fmt::format(".veskd-write-check-{}", ::getpid());
  auto f = fs.OpenFile(probe, O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (!f) return platform::Fail(f.error());
  (void)(*f)->Close();
  return fs.Remove(probe);
}

}  // namespace

Status CheckStateDirectory(const platform::View& fs, const std::string& path) {
  auto info = fs.Stat("");
  if (!info) {
    if (info.error().IsNotExist()) {
      return platform::Fail(fmt::format("state directory {} does not exist; create it", path));
    }
    return platform::Fail(fmt::format("state directory {}: {}", path, info.error().Text()));
  }
  if (!info->IsDir()) {
    return platform::Fail(
        fmt::format("state directory {} is not a directory; name a directory with -state", path));
  }
  for (const char* sub : {"", "teams", "points.new", "points.tmp", "hints.new", "hints.tmp"}) {
    const std::string dir = sub;
    if (!dir.empty()) {
      auto st = fs.Stat(dir);
      if (!st || !st->IsDir()) continue;  // laid out anew by the first refresh
    }
    if (auto st = probeWritable(fs, dir); !st) {
      const std::string shown = dir.empty() ? path : platform::JoinPath(path, dir);
      return platform::Fail(fmt::format(
          "cannot create and remove files in {} ({}); give the user veskd runs as write "
          "access to it",
          shown, st.error().Text()));
    }
  }
  // The logs the store appends to, when an earlier run left them.
  for (const char* name : {"event.log", "points.log", "hints.log"}) {
    if (!fs.Stat(name)) continue;
    auto f = fs.OpenFile(name, O_WRONLY | O_APPEND, 0);
    if (!f) {
      return platform::Fail(fmt::format(
          "cannot append to {} ({}); give the user veskd runs as write access to it",
          platform::JoinPath(path, name), f.error().Text()));
    }
    (void)(*f)->Close();
  }
  return {};
}

Status State::AwardPoints(const std::string& teamID, const std::string& cat, int64_t points) {
  const award::T a{platform::UnixSeconds(Now()), teamID, cat, points};
  if (auto name = TeamName(teamID); !name) return platform::Fail(ClientError(name.error(), root_));
  if (auto st = awards_.Queue(a, *Snapshot()->Log); !st) return st;
  refreshNow_.Send(true);
  return {};
}

Status State::BuyHint(const HintPurchase& p) {
  if (auto name = TeamName(p.TeamID); !name) return platform::Fail(ClientError(name.error(), root_));
  auto queued = hints_.Queue(p);
  if (!queued) return platform::Fail(queued.error());
  if (*queued) refreshNow_.Send(true);
  return {};
}

award::List State::PointsLog() { return Snapshot()->Log->Awards(); }

std::string State::Messages() { return *Snapshot()->Messages; }

void State::updateEnabled() {
  schedule_.Update(Now(), [this] {
    return fmt::format(
        "State{{fs: {}, Enabled: {}, refreshNow: {}/{}, eventStream: {}/{}, eventWriter: {}}}",
        fs_->Name(), schedule_.Enabled(), refreshNow_.Len(), refreshNow_.Cap(),
        eventStream_.Len(), eventStream_.Cap(), eventWriter_ ? eventWriter_->Name() : "none");
  });
}

}  // namespace veskd
