// In-memory stand-ins for the state store and a puzzle provider, for the
// tests of the contest core and of the front end. Test code only.
//
// The public members are what a fake holds and how it answers; a test sets
// and reads them directly while no request runs. The provider methods lock
// the fake, so requests may call them from server threads while the test
// reads what they recorded through the locking accessors (Events, Checked,
// Opened).
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include <functional>

#include "platform/fs.h"
#include "veskd/content/provider.h"

namespace veskd::testutil {

class FakeState : public StateProvider {
 public:
  std::map<std::string, std::string> names;  // team ID -> display name
  award::List log;
  std::string messages;
  std::vector<std::string> events;
  std::vector<std::string> awarded;  // "team cat points", one per award made
  // AwardPoints fails with this text when it is set.
  std::optional<std::string> awardError;
  // When set, only these team IDs may register; others are refused with
  // notIssued.
  std::optional<std::set<std::string>> issued;
  std::string notIssued = "Team ID not issued";
  std::string alreadyRegistered = "Team ID is already registered";

  Status AwardPoints(const std::string& team, const std::string& cat, int64_t points) override {
    std::lock_guard lock(mu_);
    if (awardError) return platform::Fail(*awardError);
    if (!names.contains(team)) return platform::Fail("Team ID not registered");
    log.push_back({1700000100, team, cat, points});
    awarded.push_back(fmt::format("{} {} {}", team, cat, points));
    return {};
  }
  void LogEvent(const std::string& msg) override {
    std::lock_guard lock(mu_);
    events.push_back(msg);
  }
  void Maintain(platform::Duration) override {}
  std::string Messages() override {
    std::lock_guard lock(mu_);
    return messages;
  }
  award::List PointsLog() override {
    std::lock_guard lock(mu_);
    return log;
  }
  Status SetTeamName(const std::string& team, const std::string& name) override {
    std::lock_guard lock(mu_);
    if (issued && !issued->contains(team)) {
      return platform::Fail(platform::Error(notIssued, platform::Error::Kind::kNotExist));
    }
    if (names.contains(team)) return platform::Fail(alreadyRegistered);
    names[team] = name;
    return {};
  }
  Result<std::string> TeamName(const std::string& team) override {
    std::lock_guard lock(mu_);
    auto it = names.find(team);
    if (it == names.end()) return platform::Fail("Team ID not registered");
    return it->second;
  }
  // Hints bought, in order; BuyHint fails with hintError when it is set.
  std::vector<HintPurchase> hints;
  std::optional<std::string> hintError;
  Status BuyHint(const HintPurchase& p) override {
    std::lock_guard lock(mu_);
    if (hintError) return platform::Fail(*hintError);
    if (!names.contains(p.TeamID)) return platform::Fail("Team ID not registered");
    for (const HintPurchase& h : hints) {
      if (h.Key() == p.Key()) return {};
    }
    hints.push_back(p);
    return {};
  }
  bool HintBought(const std::string& team, const std::string& cat, int64_t points,
                  int64_t n) override {
    std::lock_guard lock(mu_);
    const std::string key = HintKey(team, cat, points, n);
    for (const HintPurchase& h : hints) {
      if (h.Key() == key) return true;
    }
    return false;
  }
  std::shared_ptr<const HintsVersion> Hints() override {
    std::lock_guard lock(mu_);
    std::string text;
    for (const HintPurchase& h : hints) text.append(h.String()).push_back('\n');
    return HintsVersion::Read(text);
  }
  std::vector<HintPurchase> Bought() {
    std::lock_guard lock(mu_);
    return hints;
  }

  // Called at the start of every Snapshot(), outside the fake's lock.
  std::function<void()> onSnapshot;
  std::shared_ptr<const StateSnapshot> Snapshot() override {
    if (onSnapshot) onSnapshot();
    return ReadSnapshot(*this);
  }

  std::vector<std::string> Events() {
    std::lock_guard lock(mu_);
    return events;
  }

 private:
  std::mutex mu_;
};

class FakePuzzles : public PuzzleProvider {
 public:
  struct File {
    std::string content;
    platform::Time modTime;
  };

  std::vector<Category> inventory;
  std::map<std::string, std::string> answers;  // "cat points" -> the accepted answer
  // Categories whose answers cannot be judged -> CheckAnswer's error.
  std::map<std::string, std::string> unjudged;
  // Every puzzle holds these files, by name; Open fails for any other name
  // with the text `missing`.
  std::map<std::string, File> files;
  std::string missing = "file does not exist";
  // Called at the start of every CheckAnswer, outside the fake's lock.
  std::function<void()> onCheck;
  // "cat points" of the puzzles that give every team its own answer, and
  // the error PerTeam gives instead when perTeamError is set.
  std::set<std::string> perTeam;
  std::optional<platform::Error> perTeamError;
  // The paid hints of a puzzle, by "cat points"; a puzzle of the inventory
  // without an entry offers none.
  std::map<std::string, std::vector<PaidHint>> paidHints;

  Result<std::vector<PaidHint>> PaidHints(const std::string& cat, int64_t points) override {
    std::lock_guard lock(mu_);
    for (const Category& c : inventory) {
      if (c.Name != cat || std::find(c.Puzzles.begin(), c.Puzzles.end(), points) == c.Puzzles.end()) {
        continue;
      }
      auto it = paidHints.find(fmt::format("{} {}", cat, points));
      return it == paidHints.end() ? std::vector<PaidHint>{} : it->second;
    }
    return platform::Fail(platform::Error::NotExist("open", cat));
  }

  Result<bool> CheckAnswer(const std::string& cat, int64_t points,
                           const std::string& answer) override {
    if (onCheck) onCheck();
    std::lock_guard lock(mu_);
    checked_.push_back(fmt::format("{} {} {}", cat, points, answer));
    if (auto it = unjudged.find(cat); it != unjudged.end()) return platform::Fail(it->second);
    auto it = answers.find(fmt::format("{} {}", cat, points));
    return it != answers.end() && it->second == answer;
  }
  SharedInventory Inventory() override {
    std::lock_guard lock(mu_);
    return std::make_shared<const std::vector<Category>>(inventory);
  }
  void Maintain(platform::Duration) override {}
  Result<OpenFile> Open(const std::string& cat, int64_t points,
                        const std::string& name) override {
    std::lock_guard lock(mu_);
    opened_.push_back({cat, points, name});
    auto it = files.find(name);
    if (it == files.end()) return platform::Fail(missing);
    return OpenFile{std::make_unique<platform::MemoryFile>(it->second.content),
                    it->second.modTime};
  }

  Result<bool> PerTeam(const std::string& cat, int64_t points) override {
    std::lock_guard lock(mu_);
    if (perTeamError) return platform::Fail(*perTeamError);
    return perTeam.contains(fmt::format("{} {}", cat, points));
  }

  // Every CheckAnswer, as "cat points answer".
  std::vector<std::string> Checked() {
    std::lock_guard lock(mu_);
    return checked_;
  }
  // Every Open: the category, the point value and the name joined by `sep`.
  std::vector<std::string> Opened(std::string_view sep = " ") {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const Asked& a : opened_) {
      out.push_back(fmt::format("{1}{0}{2}{0}{3}", sep, a.cat, a.points, a.name));
    }
    return out;
  }

 private:
  struct Asked {
    std::string cat;
    int64_t points;
    std::string name;
  };

  std::mutex mu_;
  std::vector<std::string> checked_;
  std::vector<Asked> opened_;
};

}  // namespace veskd::testutil
