/*
 * Turns hint purchases into text lines and back, and builds the text of a whole log into one
 * version. Read cuts the text at line feeds, parses each line that is not blank, and lets the key
 * set decide which purchases stay. Both ways of making a version draw serials from one atomic
 * counter.
 */
#include "veskd/state/hints.h"

#include <fmt/format.h>

#include <atomic>

#include "platform/strings.h"

namespace veskd {

namespace {

// Incremented before use, so serials start at 1 and 0 stays the mark of a version not built here.
std::atomic<uint64_t> versions{0};

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// The blank-separated fields of `line`, at most `max` + 1 of them, so that a
// line with too many is told from one with exactly enough.
std::vector<std::string_view> fields(std::string_view line, size_t max) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (out.size() <= max) {
    while (i < line.size() && blank(line[i])) ++i;
    if (i == line.size()) break;
    size_t end = i;
    while (end < line.size() && !blank(line[end])) ++end;
    out.push_back(line.substr(i, end - i));
    i = end;
  }
  return out;
}

}  // namespace

std::string HintKey(std::string_view teamID, std::string_view cat, int64_t points, int64_t n) {
  // Parsed fields hold no blanks, so the keys of two different hints cannot join alike.
  return fmt::format("{} {} {} {}", teamID, cat, points, n);
}

std::string HintPurchase::Key() const { return HintKey(TeamID, Category, Points, N); }

std::string HintPurchase::String() const {
  return fmt::format("{} {} {} {} {} {}", When, TeamID, Category, Points, N, Cost);
}

platform::Result<HintPurchase> ParseHintPurchase(std::string_view line) {
  const auto f = fields(line, 6);
  if (f.size() != 6) {
    return platform::Fail("a hint purchase is \"TIME TEAMID CATEGORY POINTS N COST\"");
  }
  HintPurchase p;
  auto when = platform::ParseInt64(f[0]);
  auto points = platform::ParseInt64(f[3]);
  auto n = platform::ParseInt64(f[4]);
  auto cost = platform::ParseInt64(f[5]);
  if (!when || !points) return platform::Fail("time and point value must be integers");
  if (!n || *n < 1) return platform::Fail("the hint's number must be an integer from 1 on");
  if (!cost || *cost < 0) return platform::Fail("the cost must be a non-negative integer");
  p.When = *when;
  // The fields are views into `line`; assigning them copies the text, so the purchase may outlive
  // it.
  p.TeamID = f[1];
  p.Category = f[2];
  p.Points = *points;
  p.N = *n;
  p.Cost = *cost;
  return p;
}

std::shared_ptr<const HintsVersion> HintsVersion::Read(std::string_view text, size_t* malformed) {
  auto v = std::make_shared<HintsVersion>();
  v->serial_ = ++versions;
  size_t bad = 0;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    const std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    // A limit of 0 stops at the first field, enough to skip blank lines without counting them as
    // malformed.
    if (fields(line, 0).empty()) continue;
    auto p = ParseHintPurchase(line);
    if (!p) {
      ++bad;
      continue;
    }
    // After "10 a web 100 1 5", the line "12 a web 100 1 7" has the same key "a web 100 1": cost 5
    // stands.
    if (!v->keys_.insert(p->Key()).second) continue;
    v->purchases_.push_back(std::move(*p));
  }
  if (malformed) *malformed = bad;
  return v;
}

std::shared_ptr<const HintsVersion> HintsVersion::Empty() {
  static const std::shared_ptr<const HintsVersion> empty = [] {
    auto v = std::make_shared<HintsVersion>();
    v->serial_ = ++versions;
    return v;
  }();
  return empty;
}

}  // namespace veskd
