// The store's snapshot: reading the points log, the messages and the names of
// the log's teams again only when their files changed.
#include <fmt/format.h>
#include <openssl/evp.h>
#include <time.h>

#include <algorithm>

#include "platform/lines.h"
#include "platform/log.h"
#include "veskd/state/snapshot_reader.h"

namespace veskd {
namespace {

// Reads the rest of `f` from `offset` on, wherever an earlier read left it.
platform::Result<std::string> readFrom(platform::File& f, int64_t offset, size_t sizeHint) {
  if (auto at = f.Seek(offset, platform::Whence::kStart); !at) return platform::Fail(at.error());
  return platform::ReadToEnd(f, sizeHint);
}

// The malformed lines of a long log go out in writes of about this size, so
// that they are never held whole.
constexpr size_t kEchoBatch = 256 << 10;

std::string awardCount(size_t n) { return fmt::format("{} award{}", n, n == 1 ? "" : "s"); }

// Reads the awards of the lines that start at `from`, with the line rules of
// platform::LineReader, logging every malformed line and then how many
// awards were read: the lines themselves stay out of the log, since each
// names a team by its ID, which scores for whoever reads it. `appended` says
// the lines extend a version read before, whose count is then logged only
// when it grew. Returns the end of the last line that ended in a line feed
// (the start of an over-long line, at which reading stops, counts as such an
// end), and adds the line feeds before that end to `lineFeeds`.
size_t readAwards(std::string_view bytes, size_t from, PointsLogVersion& into,
                  size_t& completeAwards, size_t& lineFeeds, bool appended) {
  const size_t had = into.Size();
  platform::LogBatch echo;
  size_t echoed = 0;
  size_t pos = from;
  size_t complete = from;
  while (pos < bytes.size()) {
    const size_t nl = bytes.find('\n', pos);
    const size_t end = nl == std::string_view::npos ? bytes.size() : nl;
    if (end - pos > platform::LineReader::kMaxLine) break;
    std::string_view line = bytes.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (auto a = award::ParseFields(line)) {
      into.Add(a->When, a->TeamID, a->Category, a->Points);
    } else {
      echo.Add(fmt::format("Skipping malformed award line {}: {}", line, a.error().Text()));
      echoed += line.size();
    }
    if (echoed >= kEchoBatch) {
      echo.Flush();
      echoed = 0;
    }
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
    complete = pos;
    completeAwards = into.Size();
    ++lineFeeds;
  }
  if (!appended) {
    echo.Add(fmt::format("Points log read: {}", awardCount(into.Size())));
  } else if (into.Size() > had) {
    const size_t more = into.Size() - had;
    echo.Add(fmt::format("Points log: {} more award{}, {} in all", more, more == 1 ? "" : "s",
                         into.Size()));
  }
  return complete;
}

// The line feeds after the lines read, which only an over-long line leaves.
size_t lineFeeds(std::string_view bytes) {
  return static_cast<size_t>(std::count(bytes.begin(), bytes.end(), '\n'));
}

}  // namespace

struct SnapshotReader::LogDigest {
  LogDigest() : ctx(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr); }
  ~LogDigest() { EVP_MD_CTX_free(ctx); }
  LogDigest(const LogDigest&) = delete;
  LogDigest& operator=(const LogDigest&) = delete;

  void Update(std::string_view bytes) { EVP_DigestUpdate(ctx, bytes.data(), bytes.size()); }
  // The digest of the bytes so far followed by `rest`; this one stays as it was.
  std::string With(std::string_view rest) const {
    EVP_MD_CTX* end = EVP_MD_CTX_new();
    EVP_MD_CTX_copy_ex(end, ctx);
    EVP_DigestUpdate(end, rest.data(), rest.size());
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_DigestFinal_ex(end, md, &n);
    EVP_MD_CTX_free(end);
    return std::string(reinterpret_cast<const char*>(md), n);
  }

  // Whether the next `n` bytes of `f` are those digested so far; they are
  // read in pieces and not kept.
  bool Digests(platform::File& f, size_t n) const {
    LogDigest read;
    constexpr size_t kPiece = 256 << 10;
    auto buf = std::make_unique_for_overwrite<char[]>(std::min(n, kPiece));
    for (size_t left = n; left > 0;) {
      auto got = f.Read(buf.get(), std::min(left, kPiece));
      if (!got || *got == 0) return false;
      read.Update(std::string_view(buf.get(), *got));
      left -= *got;
    }
    return read.With("") == With("");
  }

  EVP_MD_CTX* ctx;
};

void SnapshotReader::readLog(const FileVersion& v, platform::Time checkedAt, platform::Time now) {
  const bool sameFile = log_.version && log_.file.present && v.present && v.dev == log_.file.dev &&
                        v.ino == log_.file.ino;
  // Read whole after its last change, and as long now: the event that led
  // here (the close or flush after a write, or the write itself when its
  // bytes were read already) changed nothing since. Any later change would
  // have given the file a change time after that reading began.
  if (sameFile && v.size == log_.size && SettledAt(v, log_.readAt)) {
    log_.file = v;
    log_.settled = SettledAt(v, checkedAt);
    return;
  }
  log_.readAt = now;
  auto f = fs_.Open("points.log");
  if (!f) {
    // Logged once for each time the log goes missing, not at every request.
    if (log_.file.present || !log_.version) platform::Log(f.error().Text());
    log_ = LogState();
    log_.file = v;
    log_.settled = true;
    log_.readAt = now;
    log_.upToComplete = std::make_shared<LogDigest>();
    log_.digest = log_.upToComplete->With("");
    log_.version = std::make_shared<const PointsLogVersion>();
    return;
  }
  // An append: the old bytes up to the last complete line are still there,
  // as far as the end of that line shows.
  const size_t back = log_.before.size();
  if (sameFile && v.size > log_.size) {
    const size_t at = log_.complete - back;
    auto tail = readFrom(**f, static_cast<int64_t>(at), static_cast<size_t>(v.size) - at);
    if (tail && tail->compare(0, back, log_.before) == 0) {
      (void)(*f)->Close();
      extendLog(v, checkedAt, at, *tail);
      return;
    }
  }
  // The same file, as long as read or longer than its stat showed (an append
  // that came after the stat): when, by their digests, the bytes read last
  // time are all still there, it is the same version, or an append to it.
  // Only the bytes after the last complete line are held.
  if (sameFile) {
    auto start = (*f)->Seek(0, platform::Whence::kStart);
    if (start && log_.upToComplete->Digests(**f, log_.complete)) {
      const size_t hint = v.size > static_cast<int64_t>(log_.complete)
                              ? static_cast<size_t>(v.size) - log_.complete
                              : 0;
      auto rest = platform::ReadToEnd(**f, hint);
      const size_t readRest = static_cast<size_t>(log_.size) - log_.complete;
      if (rest && rest->size() >= readRest &&
          log_.upToComplete->With(std::string_view(*rest).substr(0, readRest)) == log_.digest) {
        (void)(*f)->Close();
        if (rest->size() == readRest) {  // the same version, read again
          log_.file = v;
          log_.settled = SettledAt(v, checkedAt);
          return;
        }
        extendLog(v, checkedAt, log_.complete - back, log_.before + *rest);
        return;
      }
    }
  }
  auto bytes = readFrom(**f, 0, static_cast<size_t>(std::max<int64_t>(v.size, 0)));
  (void)(*f)->Close();
  if (!bytes) {
    platform::Log(bytes.error().Text());
    bytes = std::string();
  }
  log_.file = v;
  log_.settled = SettledAt(v, checkedAt);
  // The bytes up to the last line feed, where the reading of lines usually
  // ends; a version read again is told by the digest of all of them.
  const std::string_view all(*bytes);
  const size_t lastLine = all.rfind('\n') + 1;  // 0 when there is none
  auto upTo = std::make_shared<LogDigest>();
  upTo->Update(all.substr(0, lastLine));
  std::string digest = upTo->With(all.substr(lastLine));
  if (log_.version && digest == log_.digest) return;  // the same version, read again

  auto next = std::make_shared<PointsLogVersion>();
  size_t completeAwards = 0;
  size_t completeLines = 0;
  const size_t complete = readAwards(all, 0, *next, completeAwards, completeLines, false);
  if (complete != lastLine) {  // stopped at an over-long line
    upTo = std::make_shared<LogDigest>();
    upTo->Update(all.substr(0, complete));
  }
  const size_t keep = std::min(complete, kAppendCheck);
  log_.before.assign(all.substr(complete - keep, keep));
  log_.complete = complete;
  log_.completeAwards = completeAwards;
  log_.completeLines = completeLines;
  log_.lines = completeLines + lineFeeds(all.substr(complete));
  log_.size = static_cast<int64_t>(all.size());
  log_.upToComplete = std::move(upTo);
  log_.digest = std::move(digest);
  log_.version = std::move(next);
}

void SnapshotReader::extendLog(const FileVersion& v, platform::Time checkedAt, size_t at,
                      std::string_view tail) {
  const size_t back = log_.before.size();
  auto next = log_.version->Extend(log_.completeAwards);
  size_t completeAwards = log_.completeAwards;
  size_t completeLines = log_.completeLines;
  const size_t complete =
      at + readAwards(tail, back, *next, completeAwards, completeLines, true);
  log_.upToComplete->Update(tail.substr(log_.complete - at, complete - log_.complete));
  log_.digest = log_.upToComplete->With(tail.substr(complete - at));
  const size_t keep = std::min(complete, kAppendCheck);
  log_.before.assign(tail.substr(complete - keep - at, keep));
  log_.lines = completeLines + lineFeeds(tail.substr(complete - at));
  log_.completeLines = completeLines;
  log_.complete = complete;
  log_.completeAwards = completeAwards;
  log_.size = static_cast<int64_t>(at + tail.size());
  log_.version = std::move(next);
  log_.file = v;
  log_.settled = SettledAt(v, checkedAt);
}

void SnapshotReader::readMessages(const FileVersion& v, platform::Time checkedAt) {
  auto content = platform::ReadFile(fs_, "messages.html");
  messages_.file = v;
  messages_.settled = SettledAt(v, checkedAt);
  std::string text = content ? std::move(*content) : std::string();
  if (messages_.bytes && *messages_.bytes == text) return;
  messages_.bytes = std::make_shared<const std::string>(std::move(text));
}

std::shared_ptr<const TeamNamesVersion> SnapshotReader::readNames(const PointsLogVersion& log,
                                                                 const StateSnapshot* old,
                                                                 uint64_t since,
                                                                 uint64_t epoch) {
  auto name = [&](const std::string& team) {
    auto n = teams_.TeamName(team, epoch);
    return n ? std::move(*n) : std::string();
  };
  // After an append, or with the same log, the names of the earlier version
  // hold but for the team files changed since; the new teams come last.
  std::optional<std::vector<std::string>> changed;
  if (old && watch_.Watching(StateWatch::kTeams) && log.Extends(*old->Log)) {
    changed = watch_.TeamsChanged(since);
  }
  if (!changed) {
    auto names = std::make_shared<TeamNamesVersion>();
    const std::vector<std::string> teams = log.Teams();
    names->Names.reserve(teams.size());
    for (const std::string& team : teams) names->Names.emplace(team, name(team));
    return names;
  }
  const TeamNamesVersion& was = *old->Names;
  std::vector<std::pair<std::string, std::string>> updates;
  for (const std::string& team : *changed) {
    auto it = was.Names.find(team);
    if (it == was.Names.end()) continue;
    std::string now = name(team);
    if (now != it->second) updates.emplace_back(team, std::move(now));
  }
  for (std::string& team : log.Teams(was.Names.size())) {
    std::string now = name(team);
    updates.emplace_back(std::move(team), std::move(now));
  }
  if (updates.empty()) return old->Names;
  auto names = std::make_shared<TeamNamesVersion>(was);
  for (auto& [team, now] : updates) names->Names.insert_or_assign(std::move(team), std::move(now));
  return names;
}

std::shared_ptr<const StateSnapshot> SnapshotReader::snapshot(bool mayRead) {
  const StateWatch::Epochs epochs = watch_.Sync();
  const uint64_t epoch = epochs[StateWatch::kTeams];
  const platform::Time checkedAt = CoarseNow();

  // The checks below are short, so a thread that must not block still waits
  // for them; it declines only the wait for a reading of a file.
  if (!mayRead && reading_.load(std::memory_order_acquire)) return nullptr;
  std::lock_guard lock(mu_);
  // After an event the bytes are compared even when stat shows no change.
  if (epochs[StateWatch::kPointsLog] != logEpoch_) {
    log_.settled = false;
    logEpoch_ = epochs[StateWatch::kPointsLog];
  }
  if (epochs[StateWatch::kMessages] != messagesEpoch_) {
    messages_.settled = false;
    messagesEpoch_ = epochs[StateWatch::kMessages];
  }
  // A watched file that made no event, read while settled, is unchanged.
  auto current = [&](const auto& st, const std::string& name, StateWatch::Kind kind) {
    return st.settled && watch_.Watching(kind) ? st.file : StatFile(fs_, name);
  };
  const FileVersion logFile = current(log_, "points.log", StateWatch::kPointsLog);
  const FileVersion messagesFile = current(messages_, "messages.html", StateWatch::kMessages);
  const bool logKept = snap_ && log_.settled && log_.file == logFile;
  const bool messagesKept = snap_ && messages_.settled && messages_.file == messagesFile;
  if (logKept && messagesKept && epoch == namesEpoch_) return snap_;
  if (!mayRead) return nullptr;
  reading_.store(true, std::memory_order_release);
  struct Reading {
    std::atomic<bool>& flag;
    ~Reading() { flag.store(false, std::memory_order_release); }
  } reading{reading_};

  // A watched file needs no settling: a change after this Sync makes an
  // event that the next Sync finds, whatever the file's times.
  auto at = [&](StateWatch::Kind kind) { return watch_.Watching(kind) ? kWatched : checkedAt; };
  if (!logKept) readLog(logFile, at(StateWatch::kPointsLog), checkedAt);
  if (!messagesKept) readMessages(messagesFile, at(StateWatch::kMessages));
  std::shared_ptr<const TeamNamesVersion> names = snap_ ? snap_->Names : nullptr;
  const bool logChanged = !snap_ || snap_->Log != log_.version;
  if (logChanged || epoch != namesEpoch_) {
    auto fresh = readNames(*log_.version, snap_.get(), namesEpoch_, epoch);
    namesEpoch_ = epoch;
    if (!names || (fresh != names && fresh->Names != names->Names)) names = std::move(fresh);
  }
  if (snap_ && !logChanged && names == snap_->Names && messages_.bytes == snap_->Messages) {
    return snap_;
  }
  auto next = std::make_shared<StateSnapshot>();
  next->Log = log_.version;
  next->Names = std::move(names);
  next->Messages = messages_.bytes;
  next->LogFileLines = log_.lines;
  next->LogFileBytes = static_cast<uint64_t>(log_.size);
  snap_ = std::move(next);
  return snap_;
}

}  // namespace veskd
