#include <fcntl.h>
#include <fmt/format.h>

#include "platform/lines.h"
#include "platform/log.h"
#include "platform/path.h"
#include "platform/strings.h"
#include "veskd/state/teams.h"
#include "veskd/state/team_ids.h"
#include "veskd/state/team_names.h"

namespace veskd {

using platform::Result;
using platform::Status;

TeamRegistry::TeamRegistry(platform::ViewPtr stateDir, StateWatch& watch, std::string root)
    : fs_(std::move(stateDir)),
      teams_(platform::NewBasePathFs(fs_, "teams")),
      watch_(watch),
      root_(std::move(root)) {}

// Only a plain file name may be a team ID. Other texts ("./ID", "x/../ID")
// could reach the team file of another ID under a different team-ID text, and
// so score that team's puzzles again.
Result<std::string> TeamRegistry::TeamName(const std::string& teamID) {
  return TeamName(teamID, watch_.Sync()[StateWatch::kTeams]);
}

// Names are kept only for registered teams (so the cache holds no more
// entries than there are team files) and only until an event names their
// file, or any file, since the epoch they were read at.
Result<std::string> TeamRegistry::TeamName(const std::string& teamID, uint64_t epoch) {
  if (!platform::IsPlainName(teamID)) {
    return platform::Fail(fmt::format("Unregistered team ID: {}", teamID));
  }
  const bool watched = watch_.Watching(StateWatch::kTeams);
  if (watched) {
    std::shared_lock lock(nameMu_);
    if (nameEpoch_ == epoch) {
      if (auto it = nameCache_.find(teamID); it != nameCache_.end()) return it->second;
    }
  }
  if (watched) {
    std::lock_guard lock(nameMu_);
    if (nameEpoch_ < epoch) {
      if (auto changed = watch_.TeamsChanged(nameEpoch_)) {
        for (const std::string& name : *changed) nameCache_.erase(name);
      } else {
        nameCache_.clear();
      }
      nameEpoch_ = epoch;
      if (auto it = nameCache_.find(teamID); it != nameCache_.end()) return it->second;
    }
  }
  auto content = platform::ReadFile(*teams_, teamID);
  if (!content) {
    if (content.error().IsNotExist()) {
      return platform::Fail(fmt::format("Unregistered team ID: {}", teamID));
    }
    return platform::Fail(
        fmt::format("Unregistered team ID: {} ({})", teamID, content.error().Text()));
  }
  std::string name(platform::TrimSpace(*content));
  if (watched) {
    std::lock_guard lock(nameMu_);
    // A change since `epoch` may have come after the read.
    if (watch_.Epoch(StateWatch::kTeams) == epoch && nameEpoch_ == epoch) {
      nameCache_.emplace(teamID, name);
    }
  }
  return name;
}

Status TeamRegistry::Register(const std::string& teamID, const std::string& name) {
  auto ids = fs_->Open("teamids.txt");
  if (!ids) return platform::Fail("Team IDs file does not exist");
  const bool listed = platform::ContainsLine(**ids, teamID);
  (void)(*ids)->Close();
  if (!listed || !platform::IsPlainName(teamID)) {
    // Told apart from other failures: it counts against the wrong-answer limit.
    return platform::Fail(platform::Error("Team ID not found in list of valid Team IDs",
                                          platform::Error::Kind::kNotExist));
  }
  if (auto problem = TeamIDProblem(teamID)) {
    return platform::Fail(fmt::format(
        "Team ID {}, so it cannot be registered; ask the organisers for a corrected one",
        *problem));
  }
  if (auto problem = TeamNameProblem(name)) return platform::Fail(std::move(*problem));

  // Registrations take turns from here on, so that no two of them can both
  // find a name free and both take it. The exclusive creation still decides
  // between this process and anything else that writes team files.
  std::lock_guard turn(registerMu_);
  if (auto taken = nameTaken(teamID, name, false); !taken) {
    return platform::Fail(std::move(taken.error()));
  } else if (*taken) {
    return platform::Fail("Team name is already held by another team");
  }

  // The exclusive creation decides between registrations racing for one ID.
  auto f = teams_->OpenFile(teamID, O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (!f) {
    if (f.error().IsExist()) return platform::Fail("Team ID is already registered");
    return platform::Fail(ClientError(f.error(), root_));
  }
  (void)(*f)->Write(name + "\n");
  (void)(*f)->Close();
  return {};
}

Status TeamRegistry::Rename(const std::string& teamID, const std::string& name) {
  if (!platform::IsPlainName(teamID) || !TeamName(teamID)) {
    return platform::Fail(platform::Error("No registered team has this ID",
                                          platform::Error::Kind::kNotExist));
  }
  if (auto problem = TeamNameProblem(name)) return platform::Fail(std::move(*problem));
  std::lock_guard turn(registerMu_);
  if (auto taken = nameTaken(teamID, name, true); !taken) {
    return platform::Fail(std::move(taken.error()));
  } else if (*taken) {
    return platform::Fail("Team name is already held by another team");
  }
  if (auto st = platform::WriteFileAtomically(*teams_, teamID, name + "\n"); !st) {
    return platform::Fail(ClientError(st.error(), root_));
  }
  return {};
}

// Every team file is read (through the name cache), so the cost of a
// registration grows with the number of teams; registrations are few.
Result<bool> TeamRegistry::nameTaken(const std::string& teamID, const std::string& name,
                                     bool renaming) {
  auto entries = platform::ReadDir(*fs_, "teams");
  // Without a listing the creation below fails too, and says why.
  if (!entries) return false;
  const uint64_t epoch = watch_.Sync()[StateWatch::kTeams];
  const std::string key = TeamNameKey(name);
  for (const platform::FileInfo& e : *entries) {
    if (e.name == teamID) {
      if (renaming) continue;
      return platform::Fail("Team ID is already registered");
    }
    if (!e.IsRegular()) continue;
    auto held = TeamName(e.name, epoch);
    if (held && TeamNameKey(*held) == key) return true;
  }
  return false;
}

void TeamRegistry::CheckTeamIDs() {
  const FileVersion v = StatFile(*fs_, "teamids.txt");
  if (v == teamIDsChecked_) return;
  teamIDsChecked_ = v;
  if (!v.present) return;
  auto list = platform::ReadFile(*fs_, "teamids.txt");
  if (!list) return;
  platform::LogBatch log;
  for (const TeamIDLineProblem& p : TeamIDListProblems(*list)) log.Add(TeamIDLineMessage(p));
}

}  // namespace veskd
