// state/: the state store and the immutable snapshots it hands out: the
// points log and its versions, the award queue and its merge, the team
// registry, the schedule and the freeze file, the submissions and event
// logs. Nothing outside this folder writes into the state directory.
//
// The state store: all contest state as plain files in the state directory,
// which operators read and edit by hand while the server runs.
//
// Request threads call AwardPoints, Freeze, LogEvent, LogSubmission, Messages,
// PointsLog, Schedule, SetTeamName and TeamName any number at once; the locks
// they may take are the parts' own (below). One maintenance thread, the one that runs Maintain, is the only
// writer of "points.log", "hints.log", "event.log" and "submissions.log" and the only one
// to initialize the directory or recompute whether the contest is enabled.
// Request threads hand it work through bounded queues: they wait while the
// event or refresh queue is full, and drop a submission when its queue is.
// The maintenance thread leaves the flushes of its appends to "points.log"
// and "event.log", and the removal of merged queue files, to a thread of the
// store's own (flush_behind.h).
//
// The store is a façade over parts that each own one job and say in their
// headers what they guard: the team registry (teams.h), the points log and
// its snapshot (snapshot_reader.h), the award queue and its merge
// (award_queue.h), the hints bought (hint_log.h), and the schedule files
// (schedule_files.h). What stays
// here is the maintenance loop that drives them, the directory's layout and
// reset, and the event and submissions logs. The live events and their
// "events.log" are store_events.h's, driven by the same loop.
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
#include "veskd/state/award_queue.h"
#include "veskd/state/file_version.h"
#include "veskd/state/flush_behind.h"
#include "veskd/state/hint_log.h"
#include "veskd/state/rule_files.h"
#include "veskd/state/schedule.h"
#include "veskd/state/schedule_files.h"
#include "veskd/state/snapshot_reader.h"
#include "veskd/state/store_events.h"
#include "veskd/state/submissions.h"
#include "veskd/state/teams.h"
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
  // See TeamRegistry.
  Status SetTeamName(const std::string& teamID, const std::string& name) override {
    Status st = teams_.Register(teamID, name);
    if (st) {
      events_.Registered(teamID, name, platform::UnixSeconds(Now()));
      (void)eventsWaiting_.TrySend(true);
    }
    return st;
  }
  // Gives the registered team `teamID` the name `name`, under the rules of a
  // registration (a name no other team holds); the team file is replaced
  // whole. For the organisers' console.
  Status RenameTeam(const std::string& teamID, const std::string& name) {
    return teams_.Rename(teamID, name);
  }
  Result<std::string> TeamName(const std::string& teamID) override {
    return teams_.TeamName(teamID);
  }
  // See SnapshotReader.
  std::shared_ptr<const StateSnapshot> Snapshot() override { return snapshots_.Snapshot(); }
  std::shared_ptr<const StateSnapshot> SnapshotIfReady() override {
    return snapshots_.SnapshotIfReady();
  }
  // See ScheduleFiles.
  std::optional<platform::UnixTime> Freeze() override { return schedule_.Freeze(); }
  platform::Time Now() override { return env_->Now(); }

  // See HintLog; a purchase is made only for a registered team.
  Status BuyHint(const HintPurchase& p) override;
  bool HintBought(const std::string& teamID, const std::string& cat, int64_t points,
                  int64_t n) override {
    return hints_.Bought(teamID, cat, points, n);
  }
  std::shared_ptr<const HintsVersion> Hints() override { return hints_.Current(); }

  // Whether the contest is enabled, as the last refresh found it.
  bool Enabled() const { return schedule_.Enabled(); }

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
  uint64_t AwardsMerged() const { return awards_.Merged(); }
  size_t PendingSubmissions() { return submissions_.Len(); }
  size_t QueuedAwards() { return awards_.Queued(); }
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

  // The live events and their feed (store_events.h); the hooks are set
  // before Maintain starts.
  StoreEvents& Events() { return events_; }

  // The contest clock as the clients see it (see schedule.h).
  ContestSchedule Schedule() { return schedule_.Schedule(Now()); }

 private:
  friend class StateTesting;
  friend std::shared_ptr<State> NewState(platform::ViewPtr stateDir, platform::Env* env);

  // The loop of Maintain on `ticker`, ended by closing it: the loop takes
  // the closed ticker as it takes any item it waits for, so steps already
  // waiting may be done first.
  void maintain(platform::Ticker& ticker);
  Status reopenEventLog();
  void maybeInitialize();
  void updateEnabled();
  void collectPoints() { awards_.Merge(*Snapshot()); }
  void refresh();
  void writeEvent(const std::string& msg);
  // Appends every waiting submission.
  void writeSubmissions();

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

  platform::ViewPtr fs_;
  platform::Env* const env_;
  const std::string root_;  // the state directory as error texts name it; "" if unknown
  StateWatch watch_;
  TeamRegistry teams_;
  SnapshotReader snapshots_;
  AwardQueue awards_;
  HintLog hints_;
  ScheduleFiles schedule_;
  platform::Chan<bool> refreshNow_{5};
  // The most refresh signals that one refresh takes (see maintain).
  static constexpr size_t kSignalsPerRefresh = 256;
  platform::Chan<std::string> eventStream_{80};
  platform::FilePtr eventWriter_;
  platform::Chan<Submission> submissions_{kSubmissionQueue};
  platform::Chan<bool> submissionsWaiting_{1};
  std::atomic<uint64_t> droppedSubmissions_{0};
  std::atomic<size_t> submissionBytes_{0};  // text held by the queue
  uint64_t droppedLogged_ = 0;  // maintenance thread only
  std::function<void(platform::Duration)> refreshObserver_;
  StoreEvents events_;
  // Woken by a flush of merged awards and by events queued for "events.log".
  platform::Chan<bool> eventsWaiting_{1};
  void stepEvents(bool refresh);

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
// create and remove a file in it and in "teams", "points.new", "points.tmp",
// "hints.new" and "hints.tmp" where they exist, and append to "event.log",
// "points.log" and "hints.log" where they exist. The error's text says what to fix.
Status CheckStateDirectory(const platform::View& fs, const std::string& path);

}  // namespace veskd
