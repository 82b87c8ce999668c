#include <fcntl.h>
#include <fmt/format.h>

#include "platform/lines.h"
#include "platform/path.h"
#include "platform/strings.h"
#include "veskd/state/state.h"

namespace veskd {

// Only a plain file name may be a team ID. Other texts ("./ID", "x/../ID")
// could reach the team file of another ID under a different team-ID text, and
// so score that team's puzzles again.
Result<std::string> State::TeamName(const std::string& teamID) {
  if (!platform::IsPlainName(teamID)) {
    return platform::Fail(fmt::format("Unregistered team ID: {}", teamID));
  }
  auto content = platform::ReadFile(*teams_, teamID);
  if (!content) {
    if (content.error().IsNotExist()) {
      return platform::Fail(fmt::format("Unregistered team ID: {}", teamID));
    }
    return platform::Fail(
        fmt::format("Unregistered team ID: {} ({})", teamID, content.error().Text()));
  }
  return std::string(platform::TrimSpace(*content));
}

Status State::SetTeamName(const std::string& teamID, const std::string& name) {
  auto ids = fs_->Open("teamids.txt");
  if (!ids) return platform::Fail("Team IDs file does not exist");
  bool listed = false;
  platform::LineReader lines(**ids);
  while (auto line = lines.Next()) {
    if (*line == teamID) {
      listed = true;
      break;
    }
  }
  (void)(*ids)->Close();
  if (!listed || !platform::IsPlainName(teamID)) {
    return platform::Fail("Team ID not found in list of valid Team IDs");
  }

  // The exclusive creation decides between registrations racing for one ID.
  auto f = teams_->OpenFile(teamID, O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (!f) {
    if (f.error().IsExist()) return platform::Fail("Team ID is already registered");
    return platform::Fail(clientError(f.error()));
  }
  (void)(*f)->Write(name + "\n");
  (void)(*f)->Close();
  return {};
}

}  // namespace veskd
