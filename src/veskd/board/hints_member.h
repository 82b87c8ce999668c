// The "Hints" member of a team's state document: the purchases of hints that
// the document may show, each [time, team key, category, point value, hint
// number, cost]. A team always sees its own, under "self". It sees another
// team's only where the document names that team (so a team whose awards a
// frozen board or the contest rules leave out stays unnamed here too), and,
// on a frozen board, only those made up to the freeze time. The purchases
// everybody may see come first, in the order of "hints.log"; the team's own
// that only it sees follow, in the same order.
//
// SharedHints encodes what every team of one board sees once, so that a
// team's member costs a copy of it and the encoding of its own purchases.
// It is immutable once built and shared by any number of threads; HintsCache
// is thread-safe. HintsMember is the plain form, for tests to compare with.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "veskd/board/export.h"
#include "veskd/state/hints.h"

namespace veskd {

// `,"Hints":[...]` for `teamID`'s document, whose team keys are those of
// `keyed`; empty when the document shows no purchase, so that a contest
// without them keeps its documents as they were.
std::string HintsMember(const HintsVersion& hints, const std::string& teamID,
                        const ExportPieces& keyed, std::optional<platform::UnixTime> freeze);

class SharedHints {
 public:
  static std::shared_ptr<const SharedHints> Build(std::shared_ptr<const HintsVersion> hints,
                                                  const ExportPieces& keyed,
                                                  std::optional<platform::UnixTime> freeze);
  // The bytes HintsMember gives for the same board, appended to `out`.
  void AppendMember(std::string& out, const std::string& teamID) const;
  std::string MemberFor(const std::string& teamID) const {
    std::string out;
    AppendMember(out, teamID);
    return out;
  }

 private:
  SharedHints() = default;

  std::shared_ptr<const HintsVersion> hints_;
  // The entries every team is shown, comma-separated.
  std::string shown_;
  struct Own {
    // Where each of the team's shown entries lies in shown_, with its purchase.
    std::vector<std::pair<std::pair<size_t, size_t>, size_t>> shownAt;
    std::vector<size_t> hidden;  // purchases only the team itself sees
  };
  std::unordered_map<std::string, Own> teams_;
};

// The shared entries of the last few boards asked for (the shared board, and
// the own boards of the teams that have one, revoked or frozen), built again
// for another log of purchases, another board or another freeze time.
class HintsCache {
 public:
  std::shared_ptr<const SharedHints> Current(std::shared_ptr<const HintsVersion> hints,
                                             const ExportPieces& keyed,
                                             std::optional<platform::UnixTime> freeze);

 private:
  struct Slot {
    std::shared_ptr<const HintsVersion> hints;
    uint64_t keyedId = 0;  // the pieces' Id, so that old pieces are not kept alive here
    std::optional<platform::UnixTime> freeze;
    std::shared_ptr<const SharedHints> shared;
  };
  static constexpr size_t kSlots = 4;
  std::mutex mu_;
  std::vector<Slot> slots_;  // most recently built last
};

}  // namespace veskd
