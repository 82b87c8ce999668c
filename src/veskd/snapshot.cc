#include "veskd/snapshot.h"

#include <fmt/format.h>

#include "veskd/provider.h"

namespace veskd {

std::string PointsLogVersion::AwardKey(const award::T& a) {
  return fmt::format("{} {} {}", a.TeamID, a.Category, a.Points);
}

void PointsLogVersion::Add(award::T a) {
  auto [m, fresh] = Maxima.try_emplace(a.Category, 0);
  if (a.Points > m->second) m->second = a.Points;
  awarded_.insert(AwardKey(a));
  if (teams_.insert(a.TeamID).second) Teams.push_back(a.TeamID);
  Awards.push_back(std::move(a));
}

std::shared_ptr<const StateSnapshot> ReadSnapshot(StateProvider& state) {
  auto log = std::make_shared<PointsLogVersion>();
  for (award::T& a : state.PointsLog()) log->Add(std::move(a));
  auto names = std::make_shared<TeamNamesVersion>();
  for (const std::string& team : log->Teams) {
    auto name = state.TeamName(team);
    names->Names.emplace(team, name ? std::move(*name) : std::string());
  }
  auto snap = std::make_shared<StateSnapshot>();
  snap->Log = std::move(log);
  snap->Names = std::move(names);
  snap->Messages = std::make_shared<const std::string>(state.Messages());
  return snap;
}

}  // namespace veskd
