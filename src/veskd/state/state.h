// The state store: all contest state as plain files in the state directory,
// which operators read and edit by hand while the server runs.
//
// Request threads call AwardPoints, LogEvent, Messages, PointsLog,
// SetTeamName and TeamName any number at once; they take no lock. One
// maintenance thread, the one that runs Maintain, is the only writer of
// "points.log" and "event.log" and the only one to initialize the directory or
// recompute whether the contest is enabled. Request threads hand it work
// through two bounded queues and wait while a queue is full.
//
// State is also a View: its view operations are those of the directory view,
// so the whole-file helpers can be handed the store itself.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "platform/chan.h"
#include "platform/fs.h"
#include "veskd/provider.h"

namespace veskd {

class StateTesting;

class State : public StateProvider, public platform::View {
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

  Status Chmod(const std::string& name, mode_t mode) const override;
  Status Chtimes(const std::string& name, platform::Time atime,
                 platform::Time mtime) const override;
  Result<platform::FilePtr> Create(const std::string& name) const override;
  Status Mkdir(const std::string& name, mode_t mode) const override;
  Status MkdirAll(const std::string& path, mode_t mode) const override;
  std::string Name() const override;
  Result<platform::FilePtr> Open(const std::string& name) const override;
  Result<platform::FilePtr> OpenFile(const std::string& name, int flags,
                                     mode_t mode) const override;
  Status Remove(const std::string& name) const override;
  Status RemoveAll(const std::string& path) const override;
  Status Rename(const std::string& oldname, const std::string& newname) const override;
  Result<platform::FileInfo> Stat(const std::string& name) const override;
  Result<platform::FileInfo> Lstat(const std::string& name) const override;

 private:
  friend class StateTesting;
  friend std::shared_ptr<State> NewState(platform::ViewPtr stateDir);

  Status reopenEventLog();
  void maybeInitialize();
  void updateEnabled();
  void collectPoints();
  void refresh();
  void writeEvent(const std::string& msg);
  // The maintenance loop; returns only once stopForTest_ is set.
  void maintain(platform::Duration interval);

  platform::ViewPtr fs_;
  std::shared_ptr<const platform::BasePathFs> teams_;
  std::atomic<bool> enabled_{true};
  platform::Chan<bool> refreshNow_{5};
  platform::Chan<std::string> eventStream_{80};
  platform::FilePtr eventWriter_;
  std::function<platform::Time()> now_ = platform::Now;
  std::atomic<bool> stopForTest_{false};
};

// The store over `stateDir`, a view of an existing directory. Opens
// "event.log" for appending and ends the process if it cannot; the directory
// is laid out by the first refresh of Maintain.
std::shared_ptr<State> NewState(platform::ViewPtr stateDir);

}  // namespace veskd
