/*
 * Judges answers to puzzles whose solution contains a token made for each team, and finds out when
 * an answer carries another team's token. Judge puts the template's marker in place of the asking
 * team's token and lets the caller's judge decide; failing that, it looks for tokens of other
 * issued IDs and tries those the same way. The tokens come from an index per puzzle, built from
 * the ID list that issued() reads again when the file changes. A mutex guards both caches, while
 * reading and building happen outside it.
 */
#include "veskd/board/team_answers.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "platform/lines.h"
#include "veskd/board/team_token.h"
#include "veskd/state/team_ids.h"

namespace veskd {
namespace {

bool isTokenChar(char c) { return (c >= 'a' && c <= 'z') || (c >= '2' && c <= '7'); }

// Hashes a token given as any string type, so that a window of an answer is
// looked up without making a string of it.
struct TokenHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
};

}  // namespace

struct TeamAnswers::Index {
  // Keeps the list alive that the positions in `holders` refer to, and shows by its address
  // whether the index is still current.
  std::shared_ptr<const IssuedIDs> from;
  std::unordered_map<std::string, size_t, TokenHash, std::equal_to<>> holders;  // token -> ids index
};

std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0;;) {
    // An empty `from` would be found at every position without moving on, and the loop would not
    // end; the text is returned unchanged instead. Text put in is not searched again.
    const size_t hit = from.empty() ? std::string_view::npos : text.find(from, at);
    if (hit == std::string_view::npos) {
      out.append(text.substr(at));
      return out;
    }
    out.append(text.substr(at, hit - at)).append(to);
    at = hit + from.size();
  }
}

TeamAnswers::TeamAnswers(std::string secret, platform::ViewPtr stateDir)
    : secret_(std::move(secret)), stateDir_(std::move(stateDir)) {}

std::string TeamAnswers::Token(std::string_view teamID, std::string_view cat,
                               int64_t points) const {
  return TeamToken(secret_, teamID, cat, points);
}

std::shared_ptr<const TeamAnswers::IssuedIDs> TeamAnswers::issued() {
  // Taken before the file is read: if the file changes in between, the new text is kept under the
  // old version, and the next call sees a difference and reads again.
  const FileVersion now = StatFile(*stateDir_, "teamids.txt");
  {
    std::lock_guard lock(mu_);
    if (issued_ && issued_->file == now) return issued_;
  }
  auto fresh = std::make_shared<IssuedIDs>();
  fresh->file = now;
  if (auto text = platform::ReadFile(*stateDir_, "teamids.txt")) {
    std::unordered_set<std::string_view> seen;
    platform::LineReader lines(*text);
    while (auto line = lines.Next()) {
      if (TeamIDProblem(*line) || !seen.insert(*line).second) continue;
      fresh->ids.emplace_back(*line);
    }
  }
  std::lock_guard lock(mu_);
  issued_ = fresh;
  return issued_;
}

std::shared_ptr<const TeamAnswers::Index> TeamAnswers::index(const std::string& cat,
                                                             int64_t points) {
  auto ids = issued();
  const auto key = std::make_pair(cat, points);
  {
    std::lock_guard lock(mu_);
    auto it = indexes_.find(key);
    // Same list, not equal lists: once issued() has replaced its list, each puzzle's index is
    // rebuilt at its next use.
    if (it != indexes_.end() && it->second->from == ids) return it->second;
  }
  auto built = std::make_shared<Index>();
  built->from = ids;
  built->holders.reserve(ids->ids.size());
  for (size_t i = 0; i < ids->ids.size(); ++i) {
    built->holders.emplace(Token(ids->ids[i], cat, points), i);
  }
  std::lock_guard lock(mu_);
  indexes_[key] = built;
  return built;
}

platform::Result<TeamAnswers::Verdict> TeamAnswers::Judge(const std::string& teamID,
                                                          const std::string& cat, int64_t points,
                                                          std::string_view answer,
                                                          const TemplateJudge& judge,
                                                          const Registered& registered) {
  // The marker itself stands for no team's token: whoever sends it back has
  // copied the template, not solved the puzzle.
  if (answer.find(kTeamTokenMarker) != std::string_view::npos) return Verdict{};

  const std::string own = Token(teamID, cat, points);
  if (answer.find(own) != std::string_view::npos) {
    auto right = judge(ReplaceAll(answer, own, kTeamTokenMarker));
    // A judge that fails ends the judgement with its error, so the failure is not taken for a
    // wrong answer.
    if (!right) return platform::Fail(right.error());
    if (*right) return Verdict{true, {}};
  }
  if (answer.size() > kMaxSharedScan) return Verdict{};

  // Every window of token characters is a candidate token; a window that
  // holds another character can be none.
  auto idx = index(cat, points);
  std::vector<size_t> holders;
  size_t run = 0;
  for (size_t i = 0; i < answer.size() && holders.size() < kMaxHolders; ++i) {
    run = isTokenChar(answer[i]) ? run + 1 : 0;
    // `run` counts the token characters ending at i, so a window is looked up once it is filled
    // with them: a run two longer than a token gives three windows.
    if (run < kTeamTokenMarker.size()) continue;
    const std::string_view window = answer.substr(i + 1 - kTeamTokenMarker.size(),
                                                  kTeamTokenMarker.size());
    auto hit = idx->holders.find(window);
    if (hit == idx->holders.end()) continue;
    // A token repeated in the answer takes up one place of kMaxHolders.
    if (std::find(holders.begin(), holders.end(), hit->second) != holders.end()) continue;
    holders.push_back(hit->second);
  }
  for (size_t holder : holders) {
    const std::string& other = idx->from->ids[holder];
    if (other == teamID || !registered(other)) continue;
    // Carrying another team's token is not enough: the answer must also be right with that token
    // replaced. The first such team in order of appearance is named.
    auto theirs = judge(ReplaceAll(answer, Token(other, cat, points), kTeamTokenMarker));
    if (!theirs) return platform::Fail(theirs.error());
    if (*theirs) return Verdict{false, other};
  }
  return Verdict{};
}

}  // namespace veskd
