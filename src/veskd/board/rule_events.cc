/*
 * Supplies two callables that remember their last result between calls. One wraps the current
 * "revoked" rules as a showing of the awards and hands out the same wrapper until those rules
 * change; the other compares release times and offered categories with those of the call before
 * and publishes the differences. Copies of either callable share its memory, which no lock guards,
 * so calls must not overlap.
 */
#include "veskd/board/rule_events.h"

#include <fmt/format.h>

#include <map>
#include <optional>

#include "platform/json.h"

namespace veskd {
namespace {

class RevokedShowing : public AwardShowing {
 public:
  explicit RevokedShowing(std::shared_ptr<const RevokedRules> rules) : rules_(std::move(rules)) {}
  bool Hidden(std::string_view team, std::string_view cat, int64_t points) const override {
    return rules_->Hides(team, cat, points);
  }
  // A line naming just a team hides its awards without striking them; `team2 web 10` does both to
  // that award.
  bool Struck(std::string_view team, std::string_view cat, int64_t points) const override {
    return rules_->Struck(team, cat, points);
  }
  std::vector<std::string> RevokedTeams() const override { return rules_->TeamsInOrder(); }
  const RevokedRules* Rules() const { return rules_.get(); }

 private:
  std::shared_ptr<const RevokedRules> rules_;
};

// Each category the teams are offered, by name, with its puzzles.
std::map<std::string, std::vector<int64_t>> offered(
    const std::shared_ptr<const ContestRules>& rules,
    const std::vector<std::shared_ptr<PuzzleProvider>>& providers, platform::UnixTime now) {
  Inventories inventories;
  for (const auto& p : providers) inventories.push_back(p->Inventory());
  Offer{rules, now}.Apply(inventories);
  std::map<std::string, std::vector<int64_t>> out;
  for (const auto& inv : inventories) {
    if (!inv) continue;
    // When two providers offer a category of the same name, the puzzles of the first one stand.
    for (const Category& c : *inv) out.try_emplace(c.Name, c.Puzzles);
  }
  return out;
}

}  // namespace

std::function<std::shared_ptr<const AwardShowing>()> ShowingOf(
    std::shared_ptr<const RulesSource> rules) {
  auto last = std::make_shared<std::shared_ptr<const RevokedShowing>>();
  return [rules, last]() -> std::shared_ptr<const AwardShowing> {
    const auto current = rules ? rules->Current() : nullptr;
    const auto& revoked = current ? current->revoked : nullptr;
    if (!revoked) {
      last->reset();
      return nullptr;
    }
    // Comparing addresses is enough: the wrapper owns its rules, so newer ones cannot come to lie
    // at the same address while it is held.
    if (!*last || (*last)->Rules() != revoked.get()) {
      *last = std::make_shared<const RevokedShowing>(revoked);
    }
    return *last;
  };
}

// The returned function keeps a reference to `feed`, which must outlive it.
std::function<void(int64_t)> ContestWatch(std::shared_ptr<const RulesSource> rules,
                                          std::vector<std::shared_ptr<PuzzleProvider>> providers,
                                          EventFeed& feed) {
  struct Seen {
    bool started = false;
    platform::UnixTime checked;
    std::map<std::string, std::vector<int64_t>> categories;
  };
  auto seen = std::make_shared<Seen>();
  return [rules, providers = std::move(providers), &feed, seen](int64_t unixTime) {
    const platform::UnixTime now{unixTime, 0};
    const auto current = rules ? rules->Current() : nullptr;
    auto categories = offered(current, providers, now);
    if (!seen->started) {
      seen->checked = now;
      // The providers may not have read their directories yet: the first
      // categories found are the contest's as it starts, not additions.
      seen->started = !categories.empty() || providers.empty();
      seen->categories = std::move(categories);
      return;
    }
    // Covers the times after `checked` up to and including `now`: after a call at 150, one at 210
    // publishes a release at 200, and a second at 210 publishes nothing. Next has to move past its
    // argument for the loop to end.
    if (current && current->release && seen->checked < now) {
      for (auto next = current->release->Next(seen->checked); next && *next <= now;
           next = current->release->Next(*next)) {
        feed.Publish(ForEveryone("release", fmt::format(",\"Release\":{}", next->sec)), unixTime);
      }
    }
    // A clock that steps back must not lower this mark, or releases already published would go out
    // again.
    seen->checked = std::max(seen->checked, now);
    auto change = [&](const std::string& name, const char* how) {
      std::string members = ",\"Category\":";
      platform::AppendJsonString(members, name);
      members.append(",\"Change\":\"").append(how).push_back('"');
      feed.Publish(ForEveryone("category", std::move(members)), unixTime);
    };
    for (const auto& [name, puzzles] : categories) {
      auto it = seen->categories.find(name);
      if (it == seen->categories.end()) {
        change(name, "added");
      } else if (it->second != puzzles) {
        change(name, "replaced");
      }
    }
    for (const auto& [name, puzzles] : seen->categories) {
      if (!categories.contains(name)) change(name, "withdrawn");
    }
    // Comes last because both loops above still compare with the old map.
    seen->categories = std::move(categories);
  };
}

}  // namespace veskd
