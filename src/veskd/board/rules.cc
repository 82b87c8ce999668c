/*
 * Turns the text of the rule files into immutable values and answers from them what is held back,
 * hidden, refused or scored. Each Read passes its text through readLines and splitFields, and a
 * line that fails becomes a note while the others still count. Release times are compared with the
 * moment the caller passes in, so a time that passes takes effect without reading the file again.
 * RulesSource::Update reads only files that differ from the last call, logs the notes and changes,
 * and then swaps in the new shared value; a reader holding the old one keeps a consistent set.
 */
#include "veskd/board/rules.h"

#include <fmt/format.h>

#include <algorithm>

#include "platform/lines.h"
#include "platform/log.h"
#include "platform/strings.h"

namespace veskd {
namespace {

// The quoted flag outlives the parsing because quoting changes the meaning: a quoted "*" is a
// category of that name, and quoted times, numbers and keywords are not taken as such.
struct Field {
  std::string text;
  bool quoted = false;
};

// The fields of one line (see rules.h); nothing when a quote is left open.
std::optional<std::vector<Field>> splitFields(std::string_view line) {
  // For example, web "a b" # note gives the two fields web and a b, the second one quoted.
  std::vector<Field> fields;
  size_t i = 0;
  while (true) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    // A "#" counts only where a field would start, so a#b is one field. A blank or comment line
    // gives an empty list, which readLines tells apart from the nothing of an open quote.
    if (i == line.size() || line[i] == '#') return fields;
    Field f;
    if (line[i] == '"') {
      // An empty pair of quotes still yields a field, with empty text.
      f.quoted = true;
      ++i;
      while (true) {
        if (i == line.size()) return std::nullopt;
        char c = line[i++];
        if (c == '"') break;
        if (c == '\\') {
          if (i == line.size()) return std::nullopt;
          // The character after a backslash is taken as it is, so \" gives a quote and \n gives
          // the letter n, not a line feed.
          c = line[i++];
        }
        f.text.push_back(c);
      }
      // A quoted field ends where the quote closes; text right after it
      // would be a second field with no blank between.
      if (i < line.size() && line[i] != ' ' && line[i] != '\t') return std::nullopt;
    } else {
      // A quote inside an unquoted field is an ordinary character, so a"b stays as written.
      const size_t start = i;
      while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
      f.text.assign(line.substr(start, i - start));
    }
    fields.push_back(std::move(f));
  }
}

// `text` as it may go into the log: printable ASCII as it is, a backslash
// doubled, every other byte as \xHH, so that a line of a rule file can never
// forge a log line.
std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // The bytes are read as unsigned so that those from 0x80 on do not turn negative; they fail the
  // ASCII test and come out as \xHH.
  for (unsigned char c : text) {
    // Without the doubling, a typed \x0a would look the same in the log as a real line feed.
    if (c == '\\') {
      out.append("\\\\");
    } else if (c >= 0x20 && c < 0x7f) {
      out.push_back(static_cast<char>(c));
    } else {
      fmt::format_to(std::back_inserter(out), "\\x{:02x}", c);
    }
  }
  return out;
}

// Reads `text` line by line, handing each line's fields to `take`, which
// gives the reason a line cannot be read or nothing. Empty and comment lines
// are not handed over.
template <typename Take>
void readLines(std::string_view file, std::string_view text, std::vector<std::string>& notes,
               Take take) {
  platform::LineReader lines(text);
  size_t number = 0;
  // Where the lines given start and end in the reader's copy of the text,
  // which stays where it is: the reader stops at a line longer than it takes
  // without a word, and that shows as text left beyond the last line.
  const char* first = nullptr;
  const char* end = nullptr;
  while (auto line = lines.Next()) {
    ++number;
    if (!first) first = line->data();
    end = line->data() + line->size();
    auto fields = splitFields(*line);
    std::optional<std::string> why;
    if (!fields) {
      why = "a quote is not closed";
    } else if (!fields->empty()) {
      // At least one field is there, so `take` may read the first without a check. It must give
      // its reason before it stores anything, since the note says the line was skipped.
      why = take(*fields, number);
    }
    if (why) notes.push_back(fmt::format("{} line {}: {}; skipped", file, number, *why));
  }
  // Past the last line, at most a carriage return and a line feed.
  const size_t read = first ? static_cast<size_t>(end - first) + 2 : 0;
  if (text.size() > read) {
    notes.push_back(fmt::format(
        "{} line {}: longer than {} bytes; it and the lines after it are not read", file,
        number + 1, platform::LineReader::kMaxLine));
  }
}

// The NUL bytes keep team "a b" with category "c" apart from team "a" with category "b c", which
// blanks would join into the same key. logRevocations splits the key at them again.
std::string awardKey(std::string_view team, std::string_view cat, int64_t points) {
  std::string key(team);
  key.push_back('\0');
  key.append(cat);
  key.push_back('\0');
  key.append(std::to_string(points));
  return key;
}

}  // namespace

std::shared_ptr<const ReleaseRules> ReleaseRules::Read(std::string_view text,
                                                       std::vector<std::string>& notes) {
  auto r = std::make_shared<ReleaseRules>();
  readLines(kReleaseFile, text, notes,
            [&](const std::vector<Field>& f, size_t) -> std::optional<std::string> {
              if (f.size() < 2) return "a time and a category are needed";
              if (f.size() > 3) return "more than a time, a category and a point value";
              auto at = platform::ParseRFC3339(f[0].text);
              if (!at || f[0].quoted) return "the time is not an RFC 3339 time";
              std::optional<int64_t> points;
              if (f.size() == 3) {
                points = platform::ParseInt64(f[2].text);
                if (!points || f[2].quoted) return "the point value is not a whole number";
              }
              const std::string& cat = f[1].text;
              if (cat == "*" && !f[1].quoted) {
                if (points) return "\"*\" takes no point value";
                // Of several "*" lines the latest time wins: with 10:00 and 12:00, everything is
                // held until 12:00.
                r->all_ = std::max(r->all_.value_or(*at), *at);
              } else if (points) {
                // Duplicates are only collected here; they are merged once all lines are read.
                auto& listed = r->puzzles_[cat];
                listed.emplace_back(*points, *at);
              } else {
                auto [it, fresh] = r->categories_.try_emplace(cat, *at);
                if (!fresh) it->second = std::max(it->second, *at);
              }
              // Only accepted lines get here, so a skipped line never influences Pending or Next.
              r->times_.push_back(*at);
              return std::nullopt;
            });
  for (auto& [cat, listed] : r->puzzles_) {
    // One entry per point value, with its latest time.
    std::sort(listed.begin(), listed.end());
    // Sorting by value and then by time puts the latest time of a value last, so overwriting is
    // enough: (2, 10:00), (2, 12:00), (3, 9:00) becomes (2, 12:00), (3, 9:00).
    std::vector<std::pair<int64_t, platform::UnixTime>> merged;
    for (const auto& entry : listed) {
      if (!merged.empty() && merged.back().first == entry.first) {
        merged.back().second = entry.second;
      } else {
        merged.push_back(entry);
      }
    }
    listed = std::move(merged);
  }
  // Pending reads the last element and Next searches by halves, so both need this order.
  std::sort(r->times_.begin(), r->times_.end());
  r->times_.erase(std::unique(r->times_.begin(), r->times_.end()), r->times_.end());
  return r;
}

// A "*" line and the category's own line hold independently, so the category opens when the later
// of the two has passed. At exactly the release time it is open, as the comparison is strict.
bool ReleaseRules::CategoryHeld(const std::string& cat, platform::UnixTime now) const {
  if (!Pending(now)) return false;
  if (all_ && now < *all_) return true;
  auto it = categories_.find(cat);
  return it != categories_.end() && now < it->second;
}

bool ReleaseRules::PuzzleHeld(const std::string& cat, int64_t points,
                              platform::UnixTime now) const {
  if (CategoryHeld(cat, now)) return true;
  if (!Pending(now)) return false;
  auto it = puzzles_.find(cat);
  if (it == puzzles_.end()) return false;
  // Paired with the smallest time, the value sorts before any entry of the same value, so the
  // search lands on that entry if there is one and otherwise on the next higher value or the end.
  auto p = std::lower_bound(it->second.begin(), it->second.end(),
                            std::make_pair(points, platform::UnixTime{INT64_MIN, 0}));
  return p != it->second.end() && p->first == points && now < p->second;
}

// With puzzles 1, 2, 3, 4 and a line holding 3 until noon, the result before noon is index 2, and
// Apply leaves 1 and 2.
std::optional<size_t> ReleaseRules::cut(const Category& c, platform::UnixTime now) const {
  auto it = puzzles_.find(c.Name);
  if (it == puzzles_.end()) return std::nullopt;
  const auto& listed = it->second;
  for (size_t i = 0; i < c.Puzzles.size(); ++i) {
    auto p = std::lower_bound(listed.begin(), listed.end(),
                              std::make_pair(c.Puzzles[i], platform::UnixTime{INT64_MIN, 0}));
    if (p != listed.end() && p->first == c.Puzzles[i] && now < p->second) return i;
  }
  return std::nullopt;
}

void ReleaseRules::Apply(std::vector<Category>& inventory, platform::UnixTime now) const {
  if (!Pending(now)) return;
  // Whole categories go first, so the loop below has only single puzzles left to look for.
  std::erase_if(inventory, [&](const Category& c) { return CategoryHeld(c.Name, now); });
  for (Category& c : inventory) {
    if (auto at = cut(c, now)) {
      // When the first puzzle is held the list becomes empty, but the category stays in the
      // inventory, marked Held.
      c.Puzzles.resize(*at);
      c.Held = true;
    }
  }
}

// Tests the same two conditions as Apply and must stay in step with it: Offer::Apply skips an
// inventory for which this is false.
bool ReleaseRules::Changes(const std::vector<Category>& inventory, platform::UnixTime now) const {
  if (!Pending(now)) return false;
  return std::any_of(inventory.begin(), inventory.end(), [&](const Category& c) {
    return CategoryHeld(c.Name, now) || cut(c, now);
  });
}

std::optional<platform::UnixTime> ReleaseRules::Next(platform::UnixTime now) const {
  // The search is for a time strictly after `now`, matching the strict comparisons above: a line
  // due exactly now has already taken effect.
  auto it = std::upper_bound(times_.begin(), times_.end(), now);
  if (it == times_.end()) return std::nullopt;
  return *it;
}

std::shared_ptr<const RevokedRules> RevokedRules::Read(std::string_view text,
                                                       std::vector<std::string>& notes) {
  auto r = std::make_shared<RevokedRules>();
  readLines(kRevokedFile, text, notes,
            [&](const std::vector<Field>& f, size_t) -> std::optional<std::string> {
              if (f.size() == 1) {
                // The set decides whether the ID is new, so a team listed twice appears once in
                // the ordered list and is logged once.
                if (r->teams_.insert(f[0].text).second) r->teamOrder_.push_back(f[0].text);
                return std::nullopt;
              }
              if (f.size() != 3) {
                return "a team ID alone, or a team ID, a category and a point value, are needed";
              }
              auto points = platform::ParseInt64(f[2].text);
              if (!points || f[2].quoted) return "the point value is not a whole number";
              if (r->struck_.insert(awardKey(f[0].text, f[1].text, *points)).second) {
                r->struckOrder_.push_back(awardKey(f[0].text, f[1].text, *points));
              }
              return std::nullopt;
            });
  return r;
}

bool RevokedRules::Hides(std::string_view teamID, std::string_view cat, int64_t points) const {
  // The emptiness test here and in Struck spares building a string for each award when there is
  // nothing to look up.
  return (!teams_.empty() && Revoked(teamID)) || Struck(teamID, cat, points);
}

bool RevokedRules::Struck(std::string_view teamID, std::string_view cat, int64_t points) const {
  return !struck_.empty() && struck_.contains(awardKey(teamID, cat, points));
}

std::shared_ptr<const DivisionRules> DivisionRules::Read(std::string_view text,
                                                         std::vector<std::string>& notes) {
  auto r = std::make_shared<DivisionRules>();
  std::unordered_map<std::string, size_t> byName;
  std::unordered_map<std::string, size_t> lineOf;  // team ID -> the line that placed it
  readLines(kDivisionsFile, text, notes,
            [&](const std::vector<Field>& f, size_t number) -> std::optional<std::string> {
              // The index is taken before the name is appended, so it is the position the name
              // gets. A line with a division name alone still creates the division, without teams.
              auto [d, fresh] = byName.try_emplace(f[0].text, r->names_.size());
              if (fresh) r->names_.push_back(f[0].text);
              for (size_t i = 1; i < f.size(); ++i) {
                // An existing entry is left alone, which is what makes the first division count.
                auto [t, placed] = r->teams_.try_emplace(f[i].text, d->second);
                if (placed) {
                  lineOf.emplace(f[i].text, number);
                } else if (t->second != d->second) {
                  // The note is added directly, not returned as a reason, because the rest of the
                  // line still counts and readLines would call it skipped. A repeat within the
                  // same division gives no note.
                  notes.push_back(fmt::format(
                      "divisions line {}: team ID {} is in division {} already (line {}); it "
                      "counts there",
                      number, printable(f[i].text), printable(r->names_[t->second]),
                      lineOf[f[i].text]));
                }
              }
              return std::nullopt;
            });
  return r;
}

// The pointer refers into names_, so it is valid only while these rules are alive; the caller must
// keep hold of them.
const std::string* DivisionRules::Of(std::string_view teamID) const {
  auto it = teams_.find(std::string(teamID));
  return it == teams_.end() ? nullptr : &names_[it->second];
}

bool DivisionRules::Has(std::string_view name) const {
  return std::find(names_.begin(), names_.end(), name) != names_.end();
}

void Offer::Apply(Inventories& inventories) const {
  if (!rules || !rules->release) return;
  for (auto& inventory : inventories) {
    if (!rules->release->Changes(*inventory, now)) continue;
    // The list is shared and const, so the cut is made on a copy and only the caller's pointer is
    // replaced.
    auto offered = std::make_shared<std::vector<Category>>(*inventory);
    rules->release->Apply(*offered, now);
    inventory = std::move(offered);
  }
}

std::optional<std::string> Offer::AnswerRefusal(const std::string& teamID, const std::string& cat,
                                                int64_t points) const {
  if (!rules) return std::nullopt;
  // Revocation is tested first, so a revoked team gets this reply for held puzzles too.
  if (rules->revoked && rules->revoked->Revoked(teamID)) return std::string(kRevokedTeam);
  // Refused as an answer to a category that no provider holds is, so that
  // the reply tells nothing of what is held back.
  if (rules->release && rules->release->PuzzleHeld(cat, points, now)) {
    return fmt::format("No such category: {}", cat);
  }
  return std::nullopt;
}

std::optional<std::string> Offer::RegisterRefusal(const std::string& teamID) const {
  if (rules && rules->revoked && rules->revoked->Revoked(teamID)) return std::string(kRevokedTeam);
  return std::nullopt;
}

void AddNextRelease(const ContestRules* rules, ContestSchedule& s) {
  // s.Now must be set before the call. Without a release file NextRelease is left as it was; once
  // all times have passed it is emptied.
  if (rules && rules->release) s.NextRelease = rules->release->Next(s.Now);
}

std::shared_ptr<const ScoringRules> ScoringRules::Read(std::string_view text,
                                                       std::vector<std::string>& notes) {
  auto rules = std::make_shared<ScoringRules>();
  auto nonNegative = [](const Field& f) -> std::optional<int64_t> {
    // Signs are refused before parsing, so neither "+5" nor "-0" is taken as a number.
    if (f.quoted || f.text.empty() || f.text[0] == '+' || f.text[0] == '-') return std::nullopt;
    return platform::ParseInt64(f.text);
  };
  readLines(kScoringFile, text, notes,
            [&](const std::vector<Field>& f, size_t) -> std::optional<std::string> {
    // The size test comes first because a line may consist of one word, and the field count is
    // checked only later.
    const bool every = f.size() > 1 && f[1].text == "*" && !f[1].quoted;
    if (f[0].text == "decay" && !f[0].quoted) {
      if (f.size() != 4) return "a decay line is \"decay CATEGORY MINIMUM SOLVES\"";
      Decay d;
      Field minimum = f[2];
      // "25%" becomes 25 with the percent flag set; "%" alone leaves an empty text, which
      // nonNegative refuses.
      if (!minimum.quoted && minimum.text.ends_with('%')) {
        d.percent = true;
        minimum.text.pop_back();
      }
      auto min = nonNegative(minimum);
      auto solves = nonNegative(f[3]);
      if (!min || (d.percent && *min > 100)) {
        return "MINIMUM must be a whole number of points, or a percentage from 0% to 100%";
      }
      if (!solves || *solves < 2 || *solves > kMaxScoringSolves) {
        return "SOLVES must be a whole number from 2 on";
      }
      d.minimum = *min;
      d.solves = *solves;
      // The "*" entry is kept apart from the named ones. A later line for the same category
      // replaces the earlier one.
      if (every) {
        rules->anyDecay_ = d;
      } else {
        rules->decay_[f[1].text] = d;
      }
      return std::nullopt;
    }
    if (f[0].text == "bonus" && !f[0].quoted) {
      if (f.size() < 3) return "a bonus line is \"bonus CATEGORY POINTS...\"";
      // The points are gathered in a local list first, so a bad one, as in "bonus web 30 x",
      // leaves an earlier line for web in force.
      std::vector<int64_t> extra;
      for (size_t i = 2; i < f.size(); ++i) {
        auto n = nonNegative(f[i]);
        if (!n) return "bonus points must be whole numbers, 0 or more";
        extra.push_back(*n);
      }
      if (every) {
        rules->anyBonus_ = std::move(extra);
      } else {
        rules->bonus_[f[1].text] = std::move(extra);
      }
      return std::nullopt;
    }
    return fmt::format("\"{}\" is neither decay nor bonus", printable(f[0].text));
  });
  return rules;
}

namespace {

// The log lines for a change of "revoked" from `was` to `now` (either null
// while the file is absent), in line order.
void logRevocations(const RevokedRules* was, const RevokedRules* now, platform::LogBatch& log) {
  // A null side counts as revoking nothing, so a new file logs all its entries as revoked or
  // struck and a removed file logs them as restored.
  auto revoked = [](const RevokedRules* r, const std::string& id) { return r && r->Revoked(id); };
  auto struck = [](const RevokedRules* r, const std::string& key) { return r && r->HasStruck(key); };
  // A struck award's key holds its fields separated by NUL bytes.
  auto award = [](std::string_view key) {
    std::string out;
    // Running up to and including the size lets an empty last field end the loop properly. The key
    // of team a, web, 2 comes out as "a web 2".
    for (size_t start = 0; start <= key.size();) {
      const size_t end = std::min(key.find('\0', start), key.size());
      if (!out.empty()) out.push_back(' ');
      out.append(printable(key.substr(start, end - start)));
      start = end + 1;
    }
    return out;
  };
  // Only differences are logged: going from teams a, b to b, c gives "Revoked" for c and
  // "Restored" for a.
  if (now) {
    for (const auto& id : now->TeamsInOrder()) {
      if (!revoked(was, id)) log.Add(fmt::format("Revoked team ID {}", printable(id)));
    }
    for (const auto& key : now->StruckInOrder()) {
      if (!struck(was, key)) log.Add(fmt::format("Struck award {}", award(key)));
    }
  }
  if (was) {
    for (const auto& id : was->TeamsInOrder()) {
      if (!revoked(now, id)) log.Add(fmt::format("Restored team ID {}", printable(id)));
    }
    for (const auto& key : was->StruckInOrder()) {
      if (!struck(now, key)) log.Add(fmt::format("Restored award {}", award(key)));
    }
  }
}

// The part of one rule file after a change of `file` from `last`: `part` as
// it is when the file is unchanged or cannot be read, null when it is absent.
template <typename Part>
std::shared_ptr<const Part> update(const char* name, const RuleFile& file, const RuleFile& last,
                                   std::shared_ptr<const Part> part, platform::LogBatch& log) {
  // Handing back the same pointer is how Update recognises an unchanged part. It also keeps a read
  // error from being logged again while the file compares equal.
  if (file == last) return part;
  if (!file.present) return nullptr;
  if (file.error) {
    log.Add(fmt::format("Cannot read {}: {}; its rules stay as last read", name, *file.error));
    return part;
  }
  std::vector<std::string> notes;
  auto read = Part::Read(file.text, notes);
  for (const auto& note : notes) log.Add(note);
  return read;
}

}  // namespace

void RulesSource::Update(const RuleFiles& files) {
  platform::LogBatch log;
  ContestRules next;
  next.release = update<ReleaseRules>(kReleaseFile, files.release, last_.release, parts_.release, log);
  next.revoked = update<RevokedRules>(kRevokedFile, files.revoked, last_.revoked, parts_.revoked, log);
  next.divisions = update<DivisionRules>(kDivisionsFile, files.divisions, last_.divisions,
                                         parts_.divisions, log);
  next.scoring = update<ScoringRules>(kScoringFile, files.scoring, last_.scoring, parts_.scoring, log);
  // This needs the old rules, so it has to run before parts_ is overwritten.
  if (next.revoked != parts_.revoked) logRevocations(parts_.revoked.get(), next.revoked.get(), log);
  last_ = files;
  const bool changed = next.release != parts_.release || next.revoked != parts_.revoked ||
                       next.divisions != parts_.divisions || next.scoring != parts_.scoring;
  parts_ = next;
  // The flush comes before the early return, because a file that cannot be read is logged although
  // no part changes.
  log.Flush();
  if (!changed) return;
  std::shared_ptr<const ContestRules> current;
  if (next.release || next.revoked || next.divisions || next.scoring) {
    current = std::make_shared<const ContestRules>(std::move(next));
  }
  // Reading and logging are done by now, so the lock covers only the change of the pointer and
  // readers are not kept waiting for the parsing.
  std::lock_guard lock(mu_);
  current_ = std::move(current);
}

}  // namespace veskd
