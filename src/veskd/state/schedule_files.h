// The contest's clock as the operators set it in the state directory:
// "enabled" (present: the contest may run), "hours" (when it runs), "freeze"
// (when the scoreboard stops showing new awards) and "title".
//
// Whether the contest is enabled is recomputed by the maintenance thread at
// every refresh (Update) and read by any thread (Enabled). Freeze and
// Schedule may be called from any number of threads at once: the freeze
// file is stat'ed at every call and read again only when its version
// changed, under a lock of its own.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "platform/clock.h"
#include "platform/fs.h"
#include "veskd/state/file_version.h"
#include "veskd/state/schedule.h"

namespace veskd {

class ScheduleFiles {
 public:
  // `fs` is the state directory's view.
  explicit ScheduleFiles(const platform::View& fs) : fs_(fs) {}
  ScheduleFiles(const ScheduleFiles&) = delete;
  ScheduleFiles& operator=(const ScheduleFiles&) = delete;

  // Whether the contest is enabled, as the last Update found it.
  bool Enabled() const { return enabled_.load(); }
  // Reads "hours" and "enabled" again at `now` and logs what changed: a new
  // reading of "hours" once per change, and every change of the outcome.
  // When "enabled" is missing, the directory's listing and `describeStore()`
  // are logged too, to tell the operator what the store looked like.
  // Maintenance thread only.
  void Update(platform::Time now, const std::function<std::string()>& describeStore);
  // The scoreboard's freeze time as "freeze" gives it now; a malformed file
  // is logged once per version.
  std::optional<platform::UnixTime> Freeze();
  // The contest clock as the clients see it, at `now`.
  ContestSchedule Schedule(platform::Time now);

 private:
  const platform::View& fs_;
  std::atomic<bool> enabled_{true};
  // What Update last read from "hours" (nullopt inside: no file), so that a
  // reading is explained in the log once per change. Maintenance thread only.
  std::optional<std::optional<std::string>> hoursRead_;

  // The freeze file as last read and the time it gave; freezeMu_ guards both.
  std::mutex freezeMu_;
  FileState freezeFile_;
  std::optional<platform::UnixTime> freeze_;
};

}  // namespace veskd
