// content/: where puzzles and theme files come from. The veskball provider
// (packed categories in the veskball directory), the development-mode
// provider that compiles the puzzle source tree at every request, and the
// theme provider; the contest core sees them only through this header.
//
// The interfaces through which the contest core reaches content and state:
// puzzle providers (veskballs, or the puzzle source tree in development mode),
// the theme provider and the state store, and the records that cross them.
//
// Every implementation is called from many request threads at once and from
// its own maintenance thread, and guards its own data.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "award/award.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "platform/fs.h"
#include "veskd/state/hints.h"
#include "veskd/state/snapshot.h"

namespace veskd {

using platform::Error;
using platform::Result;
using platform::Status;

struct Configuration {
  bool Devel = false;
};

// One entry of a provider's inventory: point values in ascending order.
struct Category {
  std::string Name;
  std::vector<int64_t> Puzzles;
  // Set by the contest rules when the puzzle after the last of Puzzles is
  // held back: the unlock walk ends there, with no end marker.
  bool Held = false;
  bool operator==(const Category&) const = default;
};

// A provider's whole inventory as one immutable value, shared by the
// requests that read it rather than copied for each.
using SharedInventory = std::shared_ptr<const std::vector<Category>>;

using ReadSeekCloser = platform::ReadSeekCloser;

// A file opened for a response: the stream and its modification time (zero when
// not known). The receiver closes the stream.
struct OpenFile {
  std::unique_ptr<ReadSeekCloser> File;
  platform::Time ModTime;
};

// A hint a team may buy for a puzzle: its cost in points and its text.
struct PaidHint {
  int64_t Cost = 0;
  std::string Text;
  bool operator==(const PaidHint&) const = default;
};

class PuzzleProvider {
 public:
  virtual ~PuzzleProvider() = default;
  // An error means the answer cannot be judged; false without error is a wrong answer.
  virtual Result<bool> CheckAnswer(const std::string& cat, int64_t points,
                                   const std::string& answer) = 0;
  virtual SharedInventory Inventory() = 0;
  // Runs the provider's upkeep for the life of the process, or returns at once.
  virtual void Maintain(platform::Duration interval) = 0;
  virtual Result<OpenFile> Open(const std::string& cat, int64_t points,
                                const std::string& filename) = 0;
  // The hints teams may buy for the puzzle, in the author's order; an error
  // of kind kNotExist when the provider holds no such puzzle. A provider
  // whose puzzles offer no hints has none to sell.
  virtual Result<std::vector<PaidHint>> PaidHints(const std::string& cat, int64_t points) {
    (void)cat, (void)points;
    return std::vector<PaidHint>{};
  }
  // Whether the puzzle gives every team its own answer (see team_token.h):
  // its answers, body and files hold the team-token marker in place of the
  // team's token. Providers that hold no such puzzles answer false.
  virtual Result<bool> PerTeam(const std::string& cat, int64_t points) {
    (void)cat, (void)points;
    return false;
  }
};

class ThemeProvider {
 public:
  virtual ~ThemeProvider() = default;
  virtual void Maintain(platform::Duration interval) = 0;
  virtual Result<OpenFile> Open(const std::string& path) = 0;
};

class StateProvider {
 public:
  virtual ~StateProvider() = default;
  virtual Status AwardPoints(const std::string& teamID, const std::string& cat,
                             int64_t points) = 0;
  virtual void LogEvent(const std::string& msg) = 0;
  virtual void Maintain(platform::Duration interval) = 0;
  virtual std::string Messages() = 0;
  virtual award::List PointsLog() = 0;
  // Fails with an error of kind kNotExist when the team ID is not issued.
  virtual Status SetTeamName(const std::string& teamID, const std::string& name) = 0;
  virtual Result<std::string> TeamName(const std::string& teamID) = 0;
  // The points log, the names of its teams and the messages as one shared
  // value that reflects the files as they are now. A store that keeps no
  // snapshot builds a fresh one from the operations above.
  virtual std::shared_ptr<const StateSnapshot> Snapshot() { return ReadSnapshot(*this); }
  // The current snapshot when it can be had without reading a file or
  // waiting for a thread that reads one; null otherwise, and the caller asks
  // Snapshot() where waiting is allowed. A store that keeps no snapshot
  // always answers null.
  virtual std::shared_ptr<const StateSnapshot> SnapshotIfReady() { return nullptr; }
  // The scoreboard's freeze time, as the file "freeze" gives it now; nothing
  // when there is no readable freeze time. A store without one never freezes.
  virtual std::optional<platform::UnixTime> Freeze() { return std::nullopt; }
  // The time by which the store stamps awards and the freeze takes effect.
  virtual platform::Time Now() { return platform::Now(); }
  // Records a purchase of a paid hint durably, once per team and hint: a
  // hint the team holds already is not recorded again. A store that keeps
  // no hints refuses every purchase.
  virtual Status BuyHint(const HintPurchase& p) {
    (void)p;
    return platform::Fail("Hints are not sold in this contest");
  }
  // Whether the team holds the hint, recorded or on its way to the log.
  virtual bool HintBought(const std::string& teamID, const std::string& cat, int64_t points,
                          int64_t n) {
    (void)teamID, (void)cat, (void)points, (void)n;
    return false;
  }
  // The recorded purchases as they are now.
  virtual std::shared_ptr<const HintsVersion> Hints() { return HintsVersion::Empty(); }
};

}  // namespace veskd
