// Reads a puzzle source file ("puzzle.md", else "puzzle.vesk") from a puzzle
// directory: a header in the YAML form (between "---" lines) or in the
// Internet-message form (up to the first empty line), then a Markdown body.
//
// Safe to call from any thread. A source read lately is kept, parsed and
// rendered, while its file stays the same file with the same size and
// modification time, so asking again costs an open and a stat; any change to
// the file is read at the next call.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/fs.h"
#include "transpile/puzzle.h"

namespace transpile {

struct StaticSource {
  StaticPuzzle Static;
  std::string Body;  // the body rendered to HTML
};

// Opens and reads the source file in `puzzleDir`, parses its header and
// renders its body. When neither file can be opened the error is the one for
// "puzzle.md". Parser errors come back unchanged ("Parsing RFC822 headers: ...",
// "Unknown header field: ...", the YAML decoder's text), and so does
// CheckMarkdownCost's refusal of a body too costly to render.
platform::Result<StaticSource> ReadStaticPuzzle(const platform::View& puzzleDir);

// The building blocks of ReadStaticPuzzle, usable on their own. Each parser
// fills `out` (which should start empty) and on error leaves in it what was
// read before the failure.

// Header fields "name: value", continuation lines, names without regard to
// case; accepts author, answer, answer-case, answer-per-team, file, script,
// hint, paid-hint ("COST TEXT"), ksa, pattern, summary. An unknown name is
// refused with its line, the accepted fields and the nearest of them when it
// is a slip away; so is a paid hint without a text or whose cost is not a
// number of points.
platform::Status rfc822HeaderParser(std::string_view header, StaticPuzzle& out);

// The first YAML document of `header`, mapped strictly onto StaticPuzzle with
// lower-case member names; unknown or repeated keys are errors and scalars
// keep their source text. Beside "answers" the document may hold
// "answer-case" and the boolean "answerperteam".
platform::Status yamlHeaderParser(std::string_view header, StaticPuzzle& out);

// The value of the "answer-case" field (either form): true for
// "insensitive", false for "sensitive", letter case ignored.
platform::Result<bool> answerCase(std::string_view value);

// The value of the header field "answer-per-team": true for "yes" or
// "true", false for "no" or "false", letter case ignored.
platform::Result<bool> answerPerTeam(std::string_view value);

// One entry per value "path [name [hidden]]", split at single spaces.
std::vector<StaticAttachment> legacyAttachmentParser(const std::vector<std::string>& values);

}  // namespace transpile
