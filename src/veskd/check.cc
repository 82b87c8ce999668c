/*
 * Runs the server's own readers over an operator's files and gathers their complaints in one list.
 * CheckOperatorFiles takes the files in a fixed order, and each step appends to the same vector,
 * so the order of the steps is the order of the report. Problems the readers do not report
 * themselves, such as over-long lines, repeated IDs and failed reads, are added here.
 */
#include "veskd/check.h"

#include <fmt/format.h>

#include <unordered_map>

#include "platform/lines.h"
#include "platform/path.h"
#include "veskd/board/rules.h"
#include "veskd/state/rule_files.h"
#include "veskd/state/schedule.h"
#include "veskd/state/team_ids.h"

namespace veskd {
namespace {

// The number of the first line longer than the line reader takes, at which
// every reader of the file stops; 0 when there is none.
size_t overLongLine(std::string_view text) {
  // Numbers start at 1 and count empty lines too. A line of exactly kMaxLine bytes passes; one
  // byte more is reported.
  size_t number = 1;
  for (size_t pos = 0; pos < text.size(); ++number) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    if (end - pos > platform::LineReader::kMaxLine) return number;
    pos = end + 1;
  }
  return 0;
}

void checkLength(std::string_view file, std::string_view text, std::vector<std::string>& out) {
  if (size_t n = overLongLine(text)) {
    out.push_back(fmt::format("{} line {}: longer than {} bytes; nothing from here on is read",
                              file, n, platform::LineReader::kMaxLine));
  }
}

}  // namespace

std::vector<std::string> CheckTeamIDs(std::string_view text) {
  std::vector<std::string> out;
  std::unordered_map<std::string, size_t> seen;
  platform::LineReader lines(text);
  // The number goes up on every pass, also when the body continues, so that it stays the line's
  // place in the file.
  for (size_t number = 1; auto line = lines.Next(); ++number) {
    if (line->empty()) continue;
    // What is wrong by the rules the store registers by; the ID is shown
    // here, where the log leaves it out.
    if (auto why = TeamIDProblem(*line)) {
      out.push_back(fmt::format("teamids.txt line {}: {:?} {}; no team can register it", number,
                                *line, *why));
      continue;
    }
    // An ID already in the map keeps its first line, so a third copy is also reported against the
    // first and not against the second.
    auto [at, fresh] = seen.emplace(std::string(*line), number);
    if (!fresh) {
      out.push_back(fmt::format("teamids.txt line {}: {:?} is given on line {} already", number,
                                *line, at->second));
    }
  }
  // This comes last because the reader stops at an over-long line: each problem found above lies
  // before it, and line order holds.
  checkLength("teamids.txt", text, out);
  return out;
}

std::vector<std::string> CheckOperatorFiles(const platform::View& dir) {
  std::vector<std::string> out;
  // Gives nothing both for an absent file and for a failed read, but only the failure is noted, so
  // callers need no error handling of their own.
  const auto read = [&](const std::string& name) -> std::optional<std::string> {
    auto text = platform::ReadFile(dir, name);
    if (text) return std::move(*text);
    if (!text.error().IsNotExist()) out.push_back(fmt::format("{}: {}", name, text.error().Text()));
    return std::nullopt;
  };

  if (auto hours = read("hours")) {
    platform::LineReader lines(*hours);
    const HoursReading r = ReadHours(lines);
    out.insert(out.end(), r.notes.begin(), r.notes.end());
    checkLength("hours", *hours, out);
  }

  // The size is asked first so that a huge file is not read into memory. ReadFreezeFile gets an
  // empty text here because only its message about the size is wanted.
  if (auto info = dir.Stat("freeze"); info && info->size > kMaxFreezeFile) {
    out.push_back("freeze: Ignoring freeze: " + ReadFreezeFile(info->size, "").error().Text());
  } else if (auto freeze = read("freeze")) {
    if (auto t = ReadFreezeFile(static_cast<int64_t>(freeze->size()), *freeze); !t) {
      out.push_back("freeze: Ignoring freeze: " + t.error().Text());
    }
  }

  if (auto ids = read("teamids.txt")) {
    const auto problems = CheckTeamIDs(*ids);
    out.insert(out.end(), problems.begin(), problems.end());
  }

  // Each rule reader appends its notes to `out` itself; the rules it returns are of no use here
  // and are dropped.
  const auto rules = [&](const char* name, auto readRules) {
    if (auto info = dir.Stat(name); info && info->size > kMaxRuleFile) {
      out.push_back(fmt::format("{}: {} bytes is more than a rule file may hold", name, info->size));
    } else if (auto text = read(name)) {
      (void)readRules(*text, out);
    }
  };
  rules(kReleaseFile, ReleaseRules::Read);
  rules(kRevokedFile, RevokedRules::Read);
  rules(kDivisionsFile, DivisionRules::Read);
  rules(kScoringFile, ScoringRules::Read);
  return out;
}

}  // namespace veskd
