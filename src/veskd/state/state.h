// The state store: all contest state as plain files in the state directory,
// which operators read and edit by hand while the server runs.
//
// Request threads call AwardPoints, LogEvent, LogSubmission, Messages,
// PointsLog, Schedule, SetTeamName and TeamName any number at once; they take
// no lock. One maintenance thread, the one that runs Maintain, is the only
// writer of "points.log", "event.log" and "submissions.log" and the only one
// to initialize the directory or recompute whether the contest is enabled.
// Request threads hand it work through bounded queues: they wait while the
// event or refresh queue is full, and drop a submission when its queue is.
//
// State is also a View: its view operations are those of the directory view,
// so the whole-file helpers can be handed the store itself.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/chan.h"
#include "platform/fs.h"
#include "veskd/provider.h"
#include "veskd/state/schedule.h"
#include "veskd/state/submissions.h"

namespace veskd {

class StateTesting;

// The store is itself a view of its directory (every file operation is
// forwarded to it), so the whole-file helpers can be handed the store.
class State : public StateProvider, public platform::ViewWrapper {
 public:
  // Use NewState.
  explicit State(platform::ViewPtr dir);
  ~State() override;

  Status AwardPoints(const std::string& teamID, const std::string& cat, int64_t points) override;
  void LogEvent(const std::string& msg) override;
  // Never returns.
  void Maintain(platform::Duration interval) override;
  std::string Messages() override;
  award::List PointsLog() override;
  Status SetTeamName(const std::string& teamID, const std::string& name) override;
  Result<std::string> TeamName(const std::string& teamID) override;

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
  size_t PendingEvents() { return eventStream_.Len(); }
  // Called with the duration of every refresh; set before Maintain starts.
  void SetRefreshObserver(std::function<void(platform::Duration)> observe) {
    refreshObserver_ = std::move(observe);
  }

  // The contest clock as the clients see it (see schedule.h).
  ContestSchedule Schedule();

 private:
  friend class StateTesting;
  friend std::shared_ptr<State> NewState(platform::ViewPtr stateDir);

// Start-up check of the state directory, `fs` being its view and `path` its
// name on the command line: it exists, is a directory, and the server can
// create and remove a file in it and in "teams", "points.new" and "points.tmp"
// where they exist, and append to "event.log" and "points.log" where they
// exist. The error's text says what to fix.
Status CheckStateDirectory(const platform::View& fs, const std::string& path);

  Status reopenEventLog();
  void maybeInitialize();
  // `e` as a client is shown it: the state directory's path, which says how
  // the server's machine is laid out, is left out of the names in its text
  // (they become relative to the state directory), and the full text is logged.
  platform::Error clientError(const platform::Error& e) const;
  void updateEnabled();
  void collectPoints();
  void refresh();
  void writeEvent(const std::string& msg);
  // Appends every waiting submission.
  void writeSubmissions();
  // The maintenance loop; returns only once stopForTest_ is set.
  void maintain(platform::Duration interval);

  platform::ViewPtr fs_;
  std::string root_;  // the state directory as error texts name it; "" if unknown
  std::shared_ptr<const platform::BasePathFs> teams_;
  std::atomic<bool> enabled_{true};
  // What updateEnabled last read from "hours" (nullopt inside: no file), so
  // that a reading is explained in the log once per change.
  std::optional<std::optional<std::string>> hoursRead_;
  platform::Chan<bool> refreshNow_{5};
  platform::Chan<std::string> eventStream_{80};
  platform::FilePtr eventWriter_;
  std::function<platform::Time()> now_ = platform::Now;
  std::atomic<bool> stopForTest_{false};
  platform::Chan<Submission> submissions_{kSubmissionQueue};
  platform::Chan<bool> submissionsWaiting_{1};
  std::atomic<uint64_t> droppedSubmissions_{0};
  std::atomic<size_t> submissionBytes_{0};  // text held by the queue
  uint64_t droppedLogged_ = 0;  // maintenance thread only
  std::atomic<uint64_t> awardsMerged_{0};
  std::function<void(platform::Duration)> refreshObserver_;
};

// The store over `stateDir`, a view of an existing directory. Opens
// "event.log" for appending and ends the process if it cannot; the directory
// is laid out by the first refresh of Maintain.
std::shared_ptr<State> NewState(platform::ViewPtr stateDir);

// Start-up check of the state directory, `fs` being its view and `path` its
// name on the command line: it exists, is a directory, and the server can
// create and remove a file in it and in "teams", "points.new" and "points.tmp"
// where they exist, and append to "event.log" and "points.log" where they
// exist. The error's text says what to fix.
Status CheckStateDirectory(const platform::View& fs, const std::string& path);

}  // namespace veskd
