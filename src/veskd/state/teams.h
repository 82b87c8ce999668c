// The team registry: the registered teams as files in "teams" of the state
// directory, one per team ID holding the team's display name, checked against
// the issued IDs of "teamids.txt".
//
// Registrations (SetTeamName, Rename) take turns on a lock of the registry,
// so that no two of them find one name free and both take it; exclusive
// creation of the team file still decides against anything else that writes
// team files. Names are read through a cache that holds only registered
// teams and drops a name when the state watch says its file may have changed.
// Every method may be called from any number of threads at once, but for
// CheckTeamIDs, which only the maintenance thread calls.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "platform/error.h"
#include "platform/fs.h"
#include "veskd/state/file_version.h"
#include "veskd/state/watch.h"

namespace veskd {

class TeamRegistry {
 public:
  // `root` is the state directory's path as error texts name it ("" if not
  // known); see ClientError.
  TeamRegistry(platform::ViewPtr stateDir, StateWatch& watch, std::string root);
  TeamRegistry(const TeamRegistry&) = delete;
  TeamRegistry& operator=(const TeamRegistry&) = delete;

  // The display name of the registered team `teamID`; an "Unregistered team
  // ID" error for any other text (only a plain file name may be a team ID).
  platform::Result<std::string> TeamName(const std::string& teamID);
  // TeamName with the team files' watch at `epoch`, as a snapshot reads the
  // names of its teams at one epoch.
  platform::Result<std::string> TeamName(const std::string& teamID, uint64_t epoch);
  // Registers the issued team ID `teamID` under `name`; an error of kind
  // kNotExist when the ID is not issued.
  platform::Status Register(const std::string& teamID, const std::string& name);
  // Gives the registered team `teamID` the name `name`, under the rules of a
  // registration; the team file is replaced whole.
  platform::Status Rename(const std::string& teamID, const std::string& name);
  // Logs the unusable lines of "teamids.txt" once for each version of the
  // file (maintenance thread only).
  void CheckTeamIDs();

 private:
  // Whether a team other than `teamID` holds `name`, compared by TeamNameKey;
  // unless `renaming`, an error when `teamID` is registered already. Called
  // with registerMu_ held.
  platform::Result<bool> nameTaken(const std::string& teamID, const std::string& name,
                                   bool renaming);

  const platform::ViewPtr fs_;
  const std::shared_ptr<const platform::BasePathFs> teams_;
  StateWatch& watch_;
  const std::string root_;
  std::mutex registerMu_;
  // Display names of registered teams, valid while watch_'s team epoch is nameEpoch_.
  std::shared_mutex nameMu_;
  uint64_t nameEpoch_ = 0;
  std::unordered_map<std::string, std::string> nameCache_;
  FileVersion teamIDsChecked_;  // maintenance thread only
};

}  // namespace veskd
