/*
 * Turns what each step of the maintenance loop finds into feed events by comparing it with the
 * state kept from the step before. Step publishes changes of the messages, the pause and the
 * freeze first, then revocations, then the awards the book yields, and restorations last, because
 * team keys come from the book and change as it advances. An event about a team carries two texts,
 * one for the team's own stream and one for the others.
 */
#include "veskd/state/store_events.h"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>

#include "platform/json.h"

namespace veskd {
namespace {

// Starts with a comma, so members can be joined by plain appending after those already written.
// Only the text is escaped; the name must need no escaping.
void appendMember(std::string& out, std::string_view name, std::string_view text) {
  out.append(",\"").append(name).append("\":");
  platform::AppendJsonString(out, text);
}

void appendKey(std::string& out, const std::optional<std::string>& key) {
  if (key) {
    appendMember(out, "Team", *key);
  } else {
    out.append(",\"Team\":null");
  }
}

// The members of an event about a team: its key and its name, as others see
// them, and as the team itself does.
struct TeamMembers {
  std::string shown, own;
};
TeamMembers teamMembers(const std::optional<std::string>& key, std::string_view name) {
  TeamMembers m;
  appendKey(m.shown, key);
  appendMember(m.own, "Team", "self");
  appendMember(m.shown, "Name", name);
  appendMember(m.own, "Name", name);
  return m;
}

// A missing name gives an empty string, so the event still goes out.
std::string nameOf(const StateSnapshot& snap, const std::string& teamID) {
  if (!snap.Names) return "";
  auto it = snap.Names->Names.find(teamID);
  return it == snap.Names->Names.end() ? "" : it->second;
}

}  // namespace

void StoreEvents::Registered(const std::string& teamID, const std::string& name, int64_t now) {
  // A team registers before its first award, so the board has no key for it
  // yet.
  TeamMembers m = teamMembers(std::nullopt, name);
  feed_.Publish({"register", std::move(m.shown), teamID, std::move(m.own), true}, now);
}

void StoreEvents::publishTeam(const char* kind, const std::string& teamID,
                              const std::optional<std::string>& key, const StateSnapshot& snap,
                              int64_t now) {
  TeamMembers m = teamMembers(key, nameOf(snap, teamID));
  feed_.Publish({kind, std::move(m.shown), teamID, std::move(m.own), true}, now);
}

void StoreEvents::publishAward(const PointsLogVersion::Award& a, const AwardBook::Seen& s,
                               const StateSnapshot& snap) {
  // An award its own team is not shown, such as a struck one, makes no event.
  if (!s.own) return;
  TeamMembers m = teamMembers(s.key, nameOf(snap, a.TeamID));
  std::string puzzle;
  appendMember(puzzle, "Category", a.Category);
  fmt::format_to(std::back_inserter(puzzle), ",\"Points\":{},\"Solve\":{}", a.Points, s.solve);
  m.shown.append(puzzle);
  m.own.append(puzzle);
  // Stamped with the award's own time, not the step's: an award made at 5 and flushed later still
  // says 5. Where everyone is false, only the team's own stream gets it.
  feed_.Publish({"award", std::move(m.shown), a.TeamID, std::move(m.own), s.everyone}, a.When);
}

void StoreEvents::Step(const Found& f, bool refresh) {
  const StateSnapshot& snap = *f.snap;
  // Asked once, so the comparison of revoked teams and the book work from the same view.
  std::shared_ptr<const AwardShowing> showing = showing_ ? showing_() : nullptr;
  if (!started_) {
    started_ = true;
    messages_ = snap.Messages;
    enabled_ = f.enabled;
    freeze_ = f.freeze;
    shownBy_ = showing;
    handedSeen_ = f.passesHanded;
    // Takes the whole log without a callback, so awards already there are counted but not
    // announced.
    book_.Advance(snap.Log, snap.Log->Size(), showing, f.freeze, nullptr);
    return;
  }

  if (refresh) {
    if (f.passesHanded != handedSeen_) {
      handedSeen_ = f.passesHanded;
      waiting_.emplace_back(f.passesHanded, snap.Log->Size());
    }
    // Compares the texts, not the pointers, so a reread of the same messages makes no event; null
    // counts as empty.
    const std::string_view before = messages_ ? std::string_view(*messages_) : "";
    const std::string_view now = snap.Messages ? std::string_view(*snap.Messages) : "";
    if (before != now) {
      std::string members;
      appendMember(members, "Text", now);
      feed_.Publish(ForEveryone("messages", std::move(members)), f.now);
    }
    messages_ = snap.Messages;
    if (f.enabled != enabled_) {
      enabled_ = f.enabled;
      feed_.Publish(ForEveryone(f.enabled ? "resume" : "pause"), f.now);
    }
    if (f.freeze != freeze_) {
      freeze_ = f.freeze;
      if (f.freeze) {
        feed_.Publish(ForEveryone("freeze", fmt::format(",\"Freeze\":{}", f.freeze->sec)), f.now);
      } else {
        feed_.Publish(ForEveryone("thaw"), f.now);
      }
    }
  }

  // A revoked team is named by the key it had; a restored one by its key
  // once its awards are back.
  std::vector<std::string> restored;
  if (showing != shownBy_) {
    auto teams = [](const AwardShowing* s) {
      std::vector<std::string> v = s ? s->RevokedTeams() : std::vector<std::string>{};
      return std::unordered_set<std::string>(v.begin(), v.end());
    };
    const auto was = teams(shownBy_.get());
    const auto is = teams(showing.get());
    std::vector<std::string> revoked;
    for (const auto& t : is) {
      if (!was.contains(t)) revoked.push_back(t);
    }
    for (const auto& t : was) {
      if (!is.contains(t)) restored.push_back(t);
    }
    // The sets have no fixed order; sorting makes the order of events repeatable.
    std::sort(revoked.begin(), revoked.end());
    std::sort(restored.begin(), restored.end());
    // Must precede Advance, after which the book's keys no longer count the revoked team.
    for (const auto& t : revoked) publishTeam("revoke", t, book_.Key(t), snap, f.now);
    shownBy_ = showing;
  }

  // With one award taken, pass 1 waiting at length 2 and a third award in the log, end stays 1
  // until pass 1 is flushed. Then it becomes 2, and 3 once nothing waits.
  size_t end = book_.Taken();
  while (!waiting_.empty() && waiting_.front().first <= f.passesFlushed) {
    end = waiting_.front().second;
    waiting_.pop_front();
  }
  if (waiting_.empty()) end = snap.Log->Size();
  // Runs even if end has not moved, so that the book gets the current showing and freeze.
  book_.Advance(snap.Log, end, showing, f.freeze,
                [&](const PointsLogVersion::Award& a, const AwardBook::Seen& s) {
                  publishAward(a, s, snap);
                });
  for (const auto& t : restored) publishTeam("restore", t, book_.Key(t), snap, f.now);
}

}  // namespace veskd
