// state/: the state store and the immutable snapshots it hands out: the
// points log and its versions, the award queue and its merge, the team
// registry, the schedule and the freeze file, the submissions and event
// logs. Nothing outside this folder writes into the state directory.
//
// The state store: all contest state as plain files in the state directory,
// which operators read and edit by hand while the server runs.
//
// Request threads call AwardPoints, Freeze, LogEvent, LogSubmission, Messages,
// PointsLog, Schedule, SetTeamName and TeamName any number at once; they take
// no lock. One maintenance thread, the one that runs Maintain, is the only
// writer of "points.log", "event.log" and "submissions.log" and the only one
// to initialize the directory or recompute whether the contest is enabled.
// Request threads hand it work through bounded queues: they wait while the
// event or refresh queue is full, and drop a submission when its queue is.
// The maintenance thread leaves the flushes of its appends to "points.log"
// and "event.log", and the removal of merged queue files, to a thread of the
// store's own (flush_behind.h).
//
// State is also a View: its view operations are those of the directory view,
// so the whole-file helpers can be handed the store itself.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "platform/chan.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "veskd/content/provider.h"
#include "veskd/state/flush_behind.h"
#include "veskd/state/rule_files.h"
#include "veskd/state/schedule.h"
#include "veskd/state/shared_flush.h"
#include "veskd/state/submissions.h"
#include "veskd/state/watch.h"

namespace veskd {

class StateTesting;

// The store is itself a view of its directory (every file operation is
// forwarded to it), so the whole-file helpers can be handed the store.
class State : public StateProvider, public platform::ViewWrapper {
 public:
  // Use NewState.
  State(platform::ViewPtr dir, platform::Env* env);
  ~State() override;

  Status AwardPoints(const std::string& teamID, const std::string& cat, int64_t points) override;
  void LogEvent(const std::string& msg) override;
  // The maintenance loop, for the life of the process. `interval`, the
  // period of its ticker from the Env, must be positive.
  void Maintain(platform::Duration interval) override;
  std::string Messages() override;
  award::List PointsLog() override;
  Status SetTeamName(const std::string& teamID, const std::string& name) override;
  // Gives the registered team `teamID` the name `name`, under the rules of a
  // registration (a name no other team holds); the team file is replaced
  // whole. For the organisers' console.
  Status RenameTeam(const std::string& teamID, const std::string& name);
  Result<std::string> TeamName(const std::string& teamID) override;
  // Checks "points.log" and "messages.html" (identity, size and times, or
  // the watch's events) and the team files (through the watch) at every
  // call, and reads again only what changed: a points log that kept its identity and grew is read from
  // where the last version ended. The awards read are counted in the log,
  // and each malformed line written there, once, when first read.
  std::shared_ptr<const StateSnapshot> Snapshot() override;
  // Snapshot() for a thread that must not block: null while another thread
  // builds a snapshot or when a file changed and must be read again.
  std::shared_ptr<const StateSnapshot> SnapshotIfReady() override;
  // Checks "freeze" (identity, size and times) at every call and reads it
  // again only when it changed; a malformed one is logged once per version.
  std::optional<platform::UnixTime> Freeze() override;
  platform::Time Now() override { return env_->Now(); }

  // Whether the contest is enabled, as the last refresh found it.
  bool Enabled() const { return enabled_.load(); }

  // Hands a judged answer to the maintenance thread, which appends it to
  // "submissions.log" with the others waiting, after every refresh and as
  // soon as kSubmissionWake are waiting. Never waits, and wakes no thread for
  // each answer: while the queue holds kSubmissionQueue submissions, or
  // kSubmissionBytes of text (an answer may be as long as a request body),
  // the new one is dropped and counted.
  void LogSubmission(Submission s);
  static constexpr size_t kSubmissionQueue = 16384;
  static constexpr size_t kSubmissionWake = 1024;
  static constexpr size_t kSubmissionBytes = 16 << 20;

  // Counters for the metrics; read from any thread.
  uint64_t DroppedSubmissions() const { return droppedSubmissions_.load(); }
  uint64_t AwardsMerged() const { return awardsMerged_.load(); }
  size_t PendingSubmissions() { return submissions_.Len(); }
  // The files in "points.new" that wait to be merged: those merged already
  // and waiting for their removal are left out. 0 when it cannot be listed.
  size_t QueuedAwards();
  size_t PendingEvents() { return eventStream_.Len(); }
  // Called with the duration of every refresh; set before Maintain starts.
  void SetRefreshObserver(std::function<void(platform::Duration)> observe) {
    refreshObserver_ = std::move(observe);
  }
  // Called on the maintenance thread at the first refresh and at every
  // refresh that finds a rule file changed (rule_files.h); set before
  // Maintain starts.
  void SetRuleFilesObserver(RuleFilesObserver observe) {
    ruleFilesObserver_ = std::move(observe);
  }

  // The contest clock as the clients see it (see schedule.h).
  ContestSchedule Schedule();

 private:
  friend class StateTesting;
  friend std::shared_ptr<State> NewState(platform::ViewPtr stateDir, platform::Env* env);

  // The loop of Maintain on `ticker`, ended by closing it: the loop takes
  // the closed ticker as it takes any item it waits for, so steps already
  // waiting may be done first.
  void maintain(platform::Ticker& ticker);
  Status reopenEventLog();
  void maybeInitialize();
  // `e` as a client is shown it: the state directory's path, which says how
  // the server's machine is laid out, is left out of the names in its text
  // (they become relative to the state directory), and the full text is logged.
  platform::Error clientError(const platform::Error& e) const;
  void updateEnabled();
  void collectPoints();
  // The open points log that merges append to, opened again when the file
  // at "points.log" is another one or the last flush of it failed.
  Result<std::shared_ptr<platform::File>> appendablePointsLog();
  void refresh();
  void writeEvent(const std::string& msg);
  // Appends every waiting submission.
  void writeSubmissions();

  // A file as stat found it; equal versions are taken to hold equal bytes.
  struct FileVersion {
    bool present = false;
    uint64_t dev = 0, ino = 0;
    int64_t size = 0;
    platform::Time modTime, changeTime;
    bool operator==(const FileVersion&) const = default;
  };
  struct FileState {
    FileVersion file;
    // Whether a change within the file system's timestamp tick could still
    // leave the version unchanged; until then the bytes are compared too.
    bool settled = false;
    std::shared_ptr<const std::string> bytes;
  };
  // SHA-256 over the points log's bytes as they are read (snapshots.cc).
  struct LogDigest;
  // The points log as last read. Its bytes are not kept: a digest tells an
  // unchanged file read again, and the bytes just before the last complete
  // line's end tell an append from a rewrite.
  struct LogState {
    FileVersion file;
    bool settled = false;  // as in FileState
    int64_t size = 0;           // bytes read
    size_t complete = 0;        // end of the last line read that ended in a line feed
    size_t completeAwards = 0;  // awards read from the lines before `complete`
    size_t completeLines = 0;   // line feeds before `complete`
    size_t lines = 0;           // line feeds in all bytes read
    std::string before;         // the bytes up to `complete`, at most kAppendCheck of them
    std::shared_ptr<LogDigest> upToComplete;  // of the bytes before `complete`
    std::string digest;                       // of all bytes read
    std::shared_ptr<const PointsLogVersion> version;
    // The clock before the stat that led to the last reading: a change made
    // later gives the file a later change time than this.
    platform::Time readAt = platform::Time::min();
  };
  static constexpr size_t kAppendCheck = 256;

  FileVersion statFile(const std::string& name) const;
  // Logs the unusable lines of "teamids.txt" once for each version of the
  // file (maintenance thread only).
  void checkTeamIDs();
  FileVersion teamIDsChecked_;
  // The refresh's check of the rule files (rule_files.cc).
  void checkRuleFiles();
  // Maintenance thread only: each rule file's version as last read, and the
  // texts last handed to the observer.
  struct RuleFileCheck {
    FileVersion file;
    bool settled = false;
  };
  RuleFileCheck ruleChecks_[4];
  std::optional<RuleFiles> ruleFiles_;
  RuleFilesObserver ruleFilesObserver_;
  // Whether a change after `checkedAt` must change `v`; kWatched for a file
  // whose changes make events.
  static bool settledAt(const FileVersion& v, platform::Time checkedAt);
  static constexpr platform::Time kWatched = platform::Time::max();
  static platform::Time coarseNow();
  // Whether a team other than `teamID` holds `name`, compared by TeamNameKey;
  // unless `renaming`, an error when `teamID` is registered already. Called
  // with registerMu_ held.
  Result<bool> nameTaken(const std::string& teamID, const std::string& name,
                         bool renaming = false);
  std::mutex registerMu_;
  // TeamName with the team files' watch at `epoch`.
  Result<std::string> teamName(const std::string& teamID, uint64_t epoch);
  // Reads the points log, whose stat at `now` gave `v`; `checkedAt` is as
  // for settledAt.
  void readLog(const FileVersion& v, platform::Time checkedAt, platform::Time now);
  // Takes `tail`, the bytes from `at` on, for an append to the version read:
  // it starts with log_.before.
  void extendLog(const FileVersion& v, platform::Time checkedAt, size_t at, std::string_view tail);
  void readMessages(const FileVersion& v, platform::Time checkedAt);
  // The names of `log`'s teams at team epoch `epoch`; `old`, if any, is the
  // snapshot whose names were read at epoch `since`.
  std::shared_ptr<const TeamNamesVersion> readNames(const PointsLogVersion& log,
                                                    const StateSnapshot* old, uint64_t since,
                                                    uint64_t epoch);

  platform::ViewPtr fs_;
  platform::Env* const env_;
  std::string root_;  // the state directory as error texts name it; "" if unknown
  std::shared_ptr<const platform::BasePathFs> teams_;
  std::atomic<bool> enabled_{true};
  // What updateEnabled last read from "hours" (nullopt inside: no file), so
  // that a reading is explained in the log once per change.
  std::optional<std::optional<std::string>> hoursRead_;
  platform::Chan<bool> refreshNow_{5};
  // The most refresh signals that one refresh takes (see maintain).
  static constexpr size_t kSignalsPerRefresh = 256;
  platform::Chan<std::string> eventStream_{80};
  platform::FilePtr eventWriter_;
  // Kept open across merges (maintenance thread only): a close after each
  // pass's flush would tell the state watch the log changed once more.
  std::shared_ptr<platform::File> pointsLog_;
  platform::Chan<Submission> submissions_{kSubmissionQueue};
  platform::Chan<bool> submissionsWaiting_{1};
  std::atomic<uint64_t> droppedSubmissions_{0};
  std::atomic<size_t> submissionBytes_{0};  // text held by the queue
  uint64_t droppedLogged_ = 0;  // maintenance thread only
  std::atomic<uint64_t> awardsMerged_{0};
  std::function<void(platform::Duration)> refreshObserver_;

  SharedFlush queueFlush_;
  StateWatch watch_;
  // Display names of registered teams, valid while watch_'s team epoch is nameEpoch_.
  std::shared_mutex nameMu_;
  uint64_t nameEpoch_ = 0;
  std::unordered_map<std::string, std::string> nameCache_;

  // The snapshot and what it was read from; snapMu_ guards all of it.
  std::mutex snapMu_;
  // Set while a thread holding snapMu_ reads a changed file, which is when
  // SnapshotIfReady declines rather than wait for the lock.
  std::atomic<bool> snapReading_{false};
  LogState log_;
  FileState messages_;
  uint64_t namesEpoch_ = 0;
  uint64_t logEpoch_ = 0, messagesEpoch_ = 0;
  std::shared_ptr<const StateSnapshot> snap_;
  std::shared_ptr<const StateSnapshot> snapshot(bool mayRead);

  // The freeze file as last read and the time it gave; freezeMu_ guards both.
  std::mutex freezeMu_;
  FileState freezeFile_;
  std::optional<platform::UnixTime> freeze_;

  // Last, so that its thread finishes the flushes and removals handed to it
  // while everything it uses is still there.
  FlushBehind flushBehind_{*fs_, env_};
};

// The store over `stateDir`, a view of an existing directory, taking its
// clock, ticker and random source from `env`. Opens "event.log" for
// appending and ends the process if it cannot; the directory is laid out by
// the first refresh of Maintain.
std::shared_ptr<State> NewState(platform::ViewPtr stateDir,
                                platform::Env* env = platform::Env::Default());

// `count` fresh team IDs, one per line, from the random source of `env`, as
// the first start issues them; nothing when the source fails (logged).
std::optional<std::string> DrawTeamIDs(platform::Env& env, size_t count);

// Start-up check of the state directory, `fs` being its view and `path` its
// name on the command line: it exists, is a directory, and the server can
// create and remove a file in it and in "teams", "points.new" and "points.tmp"
// where they exist, and append to "event.log" and "points.log" where they
// exist. The error's text says what to fix.
Status CheckStateDirectory(const platform::View& fs, const std::string& path);

}  // namespace veskd
