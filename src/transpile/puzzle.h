// The compiled puzzle record, the two records a puzzle source is first read
// into, the conversion between them, answer hashing, and the record's JSON
// form ("puzzle.json", also what puzzle and category executables print).
//
// All records are plain values with no shared state; copies may be used from
// any thread. The functions below touch only their arguments.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/json.h"

namespace transpile {

// What the author of a per-team puzzle writes where each team's own token
// belongs: in its answers, its body and its files. The server puts the token
// of the team that asks there; the token has the marker's length.
inline constexpr std::string_view kTeamTokenMarker = "VESKTEAMTOKEN___";

// A list of texts with three states that the JSON form keeps apart: absent
// (nullopt, written as null), empty ([]) and filled.
using TextList = std::optional<std::vector<std::string>>;

// A hint that a team may buy while the puzzle is open: its cost in points and
// its text, shown as plain text.
struct PaidHint {
  int64_t Cost = 0;
  std::string Text;
  bool operator==(const PaidHint&) const = default;
};

struct SuccessCriteria {
  std::string Acceptable;
  std::string Mastery;
  bool operator==(const SuccessCriteria&) const = default;
};

struct PuzzlePost {
  std::string Objective;
  SuccessCriteria Success;
  TextList KSAs;
  bool operator==(const PuzzlePost&) const = default;
};

struct PuzzleDebug {
  TextList Log;
  TextList Errors;
  TextList Hints;
  std::string Summary;
  bool operator==(const PuzzleDebug&) const = default;
};

struct PuzzlePre {
  TextList Authors;
  // Names under which attached files and scripts are offered and requested.
  TextList Attachments;
  TextList Scripts;
  // One SHA-256 digest (64 lowercase hex digits) per entry of Answers.
  TextList AnswerHashes;
  std::string AnswerPattern;
  std::string Body;  // HTML
  bool operator==(const PuzzlePre&) const = default;
};

struct Puzzle {
  PuzzlePre Pre;
  PuzzlePost Post;
  PuzzleDebug Debug;
  TextList Answers;
  // Offered to teams in this order, for points. Not a member of the JSON
  // form: the texts are what a team pays for, so a veskball keeps them apart
  // from the puzzle.json that anyone with the puzzle open may read, and an
  // executable's output cannot offer any.
  std::vector<PaidHint> PaidHints;
  // "answer-case: insensitive" in the source: answers are judged with letter
  // case folded. Not a member of the JSON form: a veskball records it apart.
  bool AnswersIgnoreCase = false;
  // "answer-per-team: yes" in the source: every team has its own answers,
  // those of Answers with its token in place of kTeamTokenMarker. Not a
  // member of the JSON form either.
  bool AnswerPerTeam = false;

  // Replaces Pre.AnswerHashes with the digests of Answers, position by
  // position. When Answers is absent or empty the hashes are left as they
  // were, so hashes printed by an executable without answers survive. A
  // per-team puzzle has none: the digest of an answer that holds the marker
  // matches no team's answer, so a client that checks answers itself is
  // left to ask the server.
  void computeAnswerHashes();
  bool operator==(const Puzzle&) const = default;
};

// One attached or script file of a puzzle source.
struct StaticAttachment {
  std::string Filename;        // offered and requested under this name
  std::string FilesystemPath;  // relative to the puzzle directory; empty: Filename
  // Only informative; hidden files are offered and served like any other.
  // False by default because a YAML entry that leaves it out is unlisted; the
  // header-line form sets it explicitly.
  bool Listed = false;
  bool operator==(const StaticAttachment&) const = default;
};

struct StaticPre {
  TextList Authors;
  std::vector<StaticAttachment> Attachments;
  std::vector<StaticAttachment> Scripts;
  std::string AnswerPattern;
  bool operator==(const StaticPre&) const = default;
};

// A puzzle as read from its source file, before its body is rendered.
struct StaticPuzzle {
  StaticPre Pre;
  PuzzlePost Post;
  PuzzleDebug Debug;
  TextList Answers;
  std::vector<PaidHint> PaidHints;
  bool AnswersIgnoreCase = false;
  bool AnswerPerTeam = false;
  bool operator==(const StaticPuzzle&) const = default;
};

// Whether `answer` is one of `answers`: byte for byte, or with letter case
// folded (platform/casefold.h) when `ignoreCase`.
bool AcceptsAnswer(const TextList& answers, bool ignoreCase, std::string_view answer);

// Lowercase hex SHA-256 of `data`, exactly as given.
std::string Sha256Hex(std::string_view data);

// The compiled record for a static puzzle and its rendered HTML body: Post,
// Debug, Answers, PaidHints, Authors and AnswerPattern copied, Attachments and Scripts
// always present (the Filename of each entry), answers hashed.
Puzzle CompileStaticPuzzle(const StaticPuzzle& sp, std::string body);

// The compact, HTML-safe JSON form. Every member is written; absent lists as null.
void WritePuzzleJson(platform::JsonWriter& w, const Puzzle& p);
std::string PuzzleJson(const Puzzle& p);

enum class JsonMode {
  // Keys matching no member are errors; only the first JSON value is read and
  // whatever follows it is ignored.
  kStrict,
  // Keys matching no member are skipped; the input must be one JSON value with
  // only white space around it.
  kLenient,
};

// Reads the JSON form into `out`, which should start empty. Keys match members
// exactly first, then ignoring the case of letters. null leaves a list absent
// and a text empty; a value of the wrong JSON type is an error. On error `out`
// holds what was read before the failure and is not to be used. Does not hash.
platform::Status ReadPuzzleJson(std::string_view text, JsonMode mode, Puzzle& out);

}  // namespace transpile
