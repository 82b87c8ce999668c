/*
 * Checks the puzzle source reader at two levels. Header texts go straight to the two parsers and
 * are compared as whole StaticPuzzle records or by their error texts; whole files are written to a
 * temporary tree and read back through ReadStaticPuzzle. The larger tests walk a table of cases
 * and stop at the first one that succeeds or fails against expectation, while a wrong value is
 * only noted and the loop goes on. Many rows spell out the complete error text, so a new header
 * field or YAML key, or a reworded message, has to be carried through the tables as well.
 */
#include "transpile/source.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "transpile/testtree_test.h"

namespace transpile {

// Readable failure output for whole records.
void PrintTo(const StaticPuzzle& sp, std::ostream* os) {
  // GoogleTest finds PrintTo by argument-dependent lookup, so the function has to stay in the
  // record's namespace; inside the unnamed namespace below it would not be found.
  auto list = [&](const char* name, const TextList& l) {
    *os << name << "=";
    // A missing list and an empty one are unequal values, so they must print differently, as null
    // and []. Otherwise a failure between the two would show the same text on both sides.
    if (!l) {
      *os << "null ";
      return;
    }
    *os << "[";
    // The quotes make empty texts and outer blanks visible: a list of "a" and "" prints as
    // ["a","",].
    for (const std::string& s : *l) *os << "\"" << s << "\",";
    *os << "] ";
  };
  // Prints the path left of the arrow and marks only unlisted files, for example {src/g.bin ->
  // g.bin hidden}.
  auto files = [&](const char* name, const std::vector<StaticAttachment>& fs) {
    *os << name << "=[";
    for (const StaticAttachment& a : fs) {
      *os << "{" << a.FilesystemPath << " -> " << a.Filename << (a.Listed ? "" : " hidden") << "}";
    }
    *os << "] ";
  };
  list("Authors", sp.Pre.Authors);
  files("Attachments", sp.Pre.Attachments);
  files("Scripts", sp.Pre.Scripts);
  *os << "AnswerPattern=\"" << sp.Pre.AnswerPattern << "\" Objective=\"" << sp.Post.Objective
      << "\" Acceptable=\"" << sp.Post.Success.Acceptable << "\" Mastery=\""
      << sp.Post.Success.Mastery << "\" ";
  list("KSAs", sp.Post.KSAs);
  list("Log", sp.Debug.Log);
  list("Errors", sp.Debug.Errors);
  list("Hints", sp.Debug.Hints);
  *os << "Summary=\"" << sp.Debug.Summary << "\" ";
  list("Answers", sp.Answers);
  *os << "PaidHints=[";
  for (const PaidHint& h : sp.PaidHints) *os << "{" << h.Cost << " \"" << h.Text << "\"},";
  *os << "]";
}

namespace {

using List = std::vector<std::string>;
using testing::TempTree;

// Takes the path first, as a header value has it, and swaps the two for StaticAttachment, whose
// braces begin with the file name. Swapping them here by mistake would still compile, since both
// are strings.
StaticAttachment file(std::string path, std::string name, bool listed) {
  return StaticAttachment{std::move(name), std::move(path), listed};
}

// A value of one part serves as both path and name. Two spaces in a row enclose an empty part, so
// "a  hidden" is path "a", an empty name and the word "hidden". That word counts only in lower
// case and as the whole rest after the name: "a b Hidden" and "a b hidden too" both stay listed,
// and no error is raised for them.
TEST(LegacyAttachmentParserTest, SplitsAtSingleSpaces) {
  struct Case {
    std::string value;
    StaticAttachment want;
  } cases[] = {
      {"logo.png", file("logo.png", "logo.png", true)},
      {"src/a.txt a.txt", file("src/a.txt", "a.txt", true)},
      {"src/a.txt a.txt hidden", file("src/a.txt", "a.txt", false)},
      {"a b Hidden", file("a", "b", true)},
      {"a b hidden too", file("a", "b", true)},
      {"a b c d", file("a", "b", true)},
      {"a  hidden", file("a", "", false)},
      {"a  b", file("a", "", true)},
      {"", file("", "", true)},
  };
  std::vector<std::string> values;
  for (const Case& c : cases) values.push_back(c.value);
  std::vector<StaticAttachment> got = legacyAttachmentParser(values);
  // Has to stop the test on a mismatch, because the loop below runs to the size of `got` and uses
  // the same index for `cases`; an entry too many would read past the array.
  ASSERT_EQ(got.size(), std::size(cases));
  for (size_t i = 0; i < got.size(); ++i) {
    // The members are written out by hand because the PrintTo above takes whole records, not
    // single attachments.
    EXPECT_EQ(got[i], cases[i].want) << "value \"" << cases[i].value << "\" gave path \""
                                     << got[i].FilesystemPath << "\" name \"" << got[i].Filename
                                     << "\" listed " << got[i].Listed;
  }
}

// Shared by the tables of both header forms. `want` is compared only when success is expected, so
// error rows leave it as {}.
struct HeaderCase {
  const char* name;
  std::string header;
  std::string wantErr;  // empty: success
  StaticPuzzle want;
};

// Builds a record that differs from a default one in its answers alone. The parameter is a
// TextList, so a case can ask for no list (std::nullopt) as well as for an empty one (List{}).
StaticPuzzle withAnswers(TextList answers) {
  StaticPuzzle sp;
  sp.Answers = std::move(answers);
  return sp;
}

TEST(Rfc822HeaderParserTest, FieldsAndErrors) {
  StaticPuzzle every;
  // Repeated list fields add up in file order, wherever they stand: Ann comes from the first line
  // of the header and Bob from the last.
  every.Pre.Authors = List{"Ann", "Bob"};
  every.Pre.Attachments = {file("f.txt", "f.txt", true), file("src/g.bin", "g.bin", false)};
  every.Pre.Scripts = {file("s.js", "s.js", true)};
  // A repeated Pattern or Summary keeps its first value: the header gives p1 then p2 and s1 then
  // s2, and the second of each is dropped without an error.
  every.Pre.AnswerPattern = "p1";
  every.Post.KSAs = List{"K0001"};
  every.Debug.Hints = List{"look closer"};
  every.Debug.Summary = "s1";
  every.Answers = List{"42"};

  const HeaderCase cases[] = {
      {"every field",
       "Author: Ann\nAnswer: 42\nFile: f.txt\nFile: src/g.bin g.bin hidden\nScript: s.js\n"
       "Hint: look closer\nKSA: K0001\nPattern: p1\nSummary: s1\nPattern: p2\nSummary: s2\n"
       "author: Bob\n\n",
       "", every},
      {"names ignore case", "ANSWER: a\nanswer: b\nAnSwEr: c\n\n", "", withAnswers(List{"a", "b", "c"})},
      {"continuation lines", "Answer: part one\n  part two\n\tpart three\n\n", "",
       withAnswers(List{"part one part two part three"})},
      {"blanks around name and value", "Answer \t:   spaced  out \t\n\n", "",
       withAnswers(List{"spaced  out"})},
      {"empty value", "Answer:\n\n", "", withAnswers(List{""})},
      {"no fields", "\n", "", StaticPuzzle{}},
      {"colon inside the value", "Answer: a: b\n\n", "", withAnswers(List{"a: b"})},
      {"unknown name", "Answer: a\nTitle: x\n\n",
       "Unknown header field: title (line 2); the header fields are Author, Answer, Answer-Case, Answer-Per-Team, File, Script, Pattern, Hint, Paid-Hint, Summary and KSA", {}},
      {"objective is not a field here", "Objective: x\n\n",
       "Unknown header field: objective (line 1); the header fields are Author, Answer, Answer-Case, Answer-Per-Team, File, Script, Pattern, Hint, Paid-Hint, Summary and KSA", {}},
      {"a letter too many", "Answers: x\n\n",
       "Unknown header field: answers (line 1); did you mean Answer? The header fields are Author, Answer, Answer-Case, Answer-Per-Team, File, Script, Pattern, Hint, Paid-Hint, Summary and KSA", {}},
      {"two letters swapped", "Author: A\n  B\nFiel: x\n\n",
       "Unknown header field: fiel (line 3); did you mean File? The header fields are Author, Answer, Answer-Case, Answer-Per-Team, File, Script, Pattern, Hint, Paid-Hint, Summary and KSA",
       {}},
      {"answer case", "Answer: a\nAnswer-Case: Insensitive\n\n", "",
       [] {
         // Only the flag changes; the answer keeps its letters as written. Unlike Pattern and
         // Summary, the last Answer-Case wins, as the next case shows: insensitive followed by
         // sensitive gives back the default record.
         StaticPuzzle sp = withAnswers(List{"a"});
         sp.AnswersIgnoreCase = true;
         return sp;
       }()},
      {"answer case given back", "answer-case: insensitive\nANSWER-CASE: sensitive\n\n", "", {}},
      {"answer case of another kind", "Answer-Case: loose\n\n",
       "line 1: answer-case is \"loose\"; it is insensitive (letter case ignored) or sensitive", {}},
      {"per-team answers", "Answer: flag{VESKTEAMTOKEN___}\nAnswer-Per-Team: YES\n\n", "",
       [] {
         // The parser leaves the token in the answer as it stands and just sets the flag. Here too
         // the last field wins, so true followed by no ends as a default record.
         StaticPuzzle sp = withAnswers(List{"flag{VESKTEAMTOKEN___}"});
         sp.AnswerPerTeam = true;
         return sp;
       }()},
      {"per-team answers given back", "answer-per-team: true\nanswer-per-team: no\n\n", "", {}},
      {"per-team answers of another kind", "Answer-Per-Team: sometimes\n\n",
       "line 1: answer-per-team is \"sometimes\"; it is yes or no", {}},
      {"a slip in per-team", "Answer-Per-Tem: yes\n\n",
       "Unknown header field: answer-per-tem (line 1); did you mean Answer-Per-Team? The header fields are Author, Answer, Answer-Case, Answer-Per-Team, File, Script, Pattern, Hint, Paid-Hint, Summary and KSA", {}},
      {"a slip after the answer case", "answer-CASE: insensitive\nHnit: y\n\n",
       "Unknown header field: hnit (line 2); did you mean Hint? The header fields are Author, Answer, Answer-Case, Answer-Per-Team, File, Script, Pattern, Hint, Paid-Hint, Summary and KSA", {}},
  };
  for (const HeaderCase& c : cases) {
    // A fresh record for each case, since the parsers add to what they are given and expect it to
    // start empty.
    StaticPuzzle got;
    auto st = rfc822HeaderParser(c.header, got);
    // After a failure `got` may hold the fields read before it, so only the error text is
    // compared.
    if (!c.wantErr.empty()) {
      ASSERT_FALSE(st) << c.name;
      EXPECT_EQ(st.error().Text(), c.wantErr) << c.name;
      continue;
    }
    ASSERT_TRUE(st) << c.name << ": " << st.error().Text();
    EXPECT_EQ(got, c.want) << c.name;
  }
}

// Faults of form carry the parser's prefix, whereas a well-formed field with an unknown name has a
// message of its own. So "two words: x" belongs here: a name with a blank inside is malformed, not
// unknown.
TEST(Rfc822HeaderParserTest, MalformedHeadersReportTheParser) {
  const char* headers[] = {
      "",                         // empty file
      "Answer: a\n",              // the empty line never comes
      "Answer: a\nAuthor: b\n",   // every field valid, still no end
      "no colon here\n\n",
      " Answer: leading blank\n\n",
      ": no name\n\n",
      "two words: x\n\n",
      "--- \nAnswer: a\n\n",
  };
  for (const char* h : headers) {
    StaticPuzzle got;
    auto st = rfc822HeaderParser(h, got);
    ASSERT_FALSE(st) << "\"" << h << "\"";
    EXPECT_TRUE(st.error().Text().starts_with("Parsing RFC822 headers: ")) << st.error().Text();
    // Makes sure that a reason follows, because the bare prefix alone would satisfy the check
    // above.
    EXPECT_GT(st.error().Text().size(), std::string("Parsing RFC822 headers: ").size());
  }
}

// The usual slip, a body right after the fields, is named by its line.
TEST(Rfc822HeaderParserTest, ErrorsNameTheLine) {
  struct Case {
    const char* header;
    const char* error;
  } cases[] = {
      {"Answer: a\nAuthor: b\n# Welcome\nText\n",
       "Parsing RFC822 headers: line 3: malformed header line \"# Welcome\": a header field is "
       "\"Name: value\"; if this line belongs to the body, the empty line after the header is "
       "missing"},
      {"Answer: a\nAuthor: b\n",
       "Parsing RFC822 headers: unexpected end of input: no empty line after the header; add one "
       "after line 2"},
      {" Answer: a\n\n",
       "Parsing RFC822 headers: line 1: \" Answer: a\": a continuation line before any field"},
      {"", "Parsing RFC822 headers: the file is empty: it needs header fields, an empty line and a "
           "body"},
  };
  for (const auto& c : cases) {
    StaticPuzzle got;
    auto st = rfc822HeaderParser(c.header, got);
    ASSERT_FALSE(st) << c.header;
    EXPECT_EQ(st.error().Text(), c.error);
  }
}

// Covers pre, post, debug and answers down to their inner keys, with block and flow style mixed.
// The keys paidhints, answer-case and answerperteam are covered by later tests.
TEST(YamlHeaderParserTest, EveryKey) {
  const std::string header =
      "pre:\n"
      "  authors: [Ann, Bob]\n"
      "  attachments:\n"
      "    - filename: a.txt\n"
      "      filesystempath: src/a.txt\n"
      "      listed: true\n"
      "    - filename: b.txt\n"
      "  scripts:\n"
      "    - {filename: s.js, listed: yes}\n"
      "  answerpattern: digits\n"
      "post:\n"
      "  objective: learn\n"
      "  success: {acceptable: ok, mastery: great}\n"
      "  ksas: [K1]\n"
      "debug:\n"
      "  log: [l1]\n"
      "  errors: []\n"
      "  hints: [h1, h2]\n"
      "  summary: one line\n"
      "answers: [\"0042\", 0042]\n";
  StaticPuzzle want;
  want.Pre.Authors = List{"Ann", "Bob"};
  // Nothing is filled in for absent keys: b.txt has no path and is not listed. The header form
  // differs here, since "File: f.txt" takes its path as the name and is listed unless marked
  // hidden.
  want.Pre.Attachments = {file("src/a.txt", "a.txt", true), file("", "b.txt", false)};
  // The plain word yes is taken as true for a boolean key, although the same word in a list of
  // answers stays the text "yes".
  want.Pre.Scripts = {file("", "s.js", true)};
  want.Pre.AnswerPattern = "digits";
  want.Post.Objective = "learn";
  want.Post.Success = {"ok", "great"};
  want.Post.KSAs = List{"K1"};
  want.Debug.Log = List{"l1"};
  // An empty list in the document gives a list that is present and empty, not a null one.
  want.Debug.Errors = List{};
  want.Debug.Hints = List{"h1", "h2"};
  want.Debug.Summary = "one line";
  // The quoted and the plain spelling must give the same text. Reading the plain 0042 as a number
  // would lose the leading zeros and change the answer.
  want.Answers = List{"0042", "0042"};
  StaticPuzzle got;
  auto st = yamlHeaderParser(header, got);
  ASSERT_TRUE(st) << st.error().Text();
  EXPECT_EQ(got, want);
}

// Null has two results: "answers:" without a value gives no list at all, while ~ inside a list
// becomes an empty text. Reading ends with the first document, so the unclosed list after "---"
// goes unnoticed. A block scalar keeps its line feeds, the last one included.
TEST(YamlHeaderParserTest, ValuesAndDocuments) {
  const HeaderCase cases[] = {
      {"scalars keep their source text", "answers: [0042, yes, 1.50, 0x1F, -0, ~, '']\n", "",
       withAnswers(List{"0042", "yes", "1.50", "0x1F", "-0", "", ""})},
      {"empty list", "answers: []\n", "", withAnswers(List{})},
      {"null list", "answers:\n", "", withAnswers(std::nullopt)},
      {"no answers key", "debug: {summary: s}\n", "",
       [] {
         StaticPuzzle sp;
         sp.Debug.Summary = "s";
         return sp;
       }()},
      {"empty line inside", "answers:\n\n  - a\n\n", "", withAnswers(List{"a"})},
      {"block scalar", "answers:\n  - |\n    two\n    lines\n", "",
       withAnswers(List{"two\nlines\n"})},
      {"only the first document", "answers: [a]\n---\nanswers: [b\n", "", withAnswers(List{"a"})},
      {"null document", "~\n", "", StaticPuzzle{}},
      {"answer case", "answers: [a]\nanswer-case: insensitive\n", "",
       [] {
         StaticPuzzle sp = withAnswers(List{"a"});
         sp.AnswersIgnoreCase = true;
         return sp;
       }()},      {"per-team answers", "answers: [x-VESKTEAMTOKEN___]\nanswerperteam: yes\n", "",
       [] {
         // The YAML key is written without hyphens, unlike Answer-Per-Team in the header form,
         // although answer-case keeps its hyphen in both.
         StaticPuzzle sp = withAnswers(List{"x-VESKTEAMTOKEN___"});
         sp.AnswerPerTeam = true;
         return sp;
       }()},
  };
  for (const HeaderCase& c : cases) {
    StaticPuzzle got;
    auto st = yamlHeaderParser(c.header, got);
    // This table holds successes only, so `wantErr` is empty in each row and is not looked at.
    ASSERT_TRUE(st) << c.name << ": " << st.error().Text();
    EXPECT_EQ(got, c.want) << c.name;
  }
}

// Keys are matched with their letter case, so "Answers" is refused here though the header form
// accepts it in any case. Suggestions and key lists belong to the level of the mistake: under
// "pre" only the keys of "pre" are named. An empty text or one of comments alone has no document
// and fails, whereas the null document "~" above is accepted.
TEST(YamlHeaderParserTest, StrictErrors) {
  struct Case {
    const char* name;
    std::string header;
    // For malformed YAML the part asked for is just "line", which leaves the decoder's wording
    // free; other rows name the key at fault or fix a longer stretch of the message.
    std::string mention;  // a part of the error text
  } cases[] = {
      {"capitalised key", "Answers: [a]\n", "Answers"},
      {"unknown nested key", "pre:\n  title: x\n", "title"},
      {"unknown key in success", "post: {success: {acceptable: a, other: b}}\n", "other"},
      {"unknown key in an attachment", "pre: {attachments: [{filename: a, path: b}]}\n", "path"},
      {"repeated key", "answers: [a]\nanswers: [b]\n", "answers"},
      {"repeated nested key", "pre:\n  authors: [a]\n  authors: [b]\n", "authors"},
      {"attachment as plain text", "pre:\n  attachments: [logo.png]\n", "attachments"},
      {"text for a list", "answers: a\n", "answers"},
      {"mapping for a list", "answers: {a: b}\n", "answers"},
      {"list for a text", "pre: {answerpattern: [x]}\n", "answerpattern"},
      {"mapping in a list", "answers: [{a: b}]\n", "answers"},
      {"not a boolean", "pre: {scripts: [{filename: a, listed: maybe}]}\n", "listed"},
      {"list for a group", "pre: [a]\n", "pre"},
      {"document not a mapping", "[a, b]\n", "mapping"},
      {"malformed", "answers: [a\n", "line"},
      {"bad indentation", "answers:\n  - a\n - b\n", "line"},
      {"nothing at all", "", "no document"},
      {"only blank lines and comments", "\n# a comment\n\n", "no document"},
      {"answer case of another kind", "answer-case: [insensitive]\n", "answer-case"},
      {"per-team answers of another kind", "answerperteam: often\n",
       "yaml: line 1: \"answerperteam\" must be true or false"},
      {"a slip in a key", "answer: [a]\n",
       "yaml: line 1: unknown key \"answer\"; did you mean answers? The keys here are pre, post, "
       "debug, answers, paidhints, answer-case and answerperteam"},
      {"no key near", "pre:\n  title: x\n",
       "yaml: line 2: unknown key \"title\"; the keys here are authors, attachments, scripts and "
       "answerpattern"},
      {"a slip in an attachment", "pre: {attachments: [{filname: a}]}\n",
       "unknown key \"filname\"; did you mean filename? The keys here are filename, "
       "filesystempath and listed"},
      {"answer case not known", "answer-case: mostly\n",
       "yaml: line 1: answer-case is \"mostly\"; it is insensitive"},
  };
  for (const Case& c : cases) {
    StaticPuzzle got;
    auto st = yamlHeaderParser(c.header, got);
    ASSERT_FALSE(st) << c.name;
    EXPECT_NE(st.error().Text().find(c.mention), std::string::npos)
        << c.name << ": " << st.error().Text();
  }
}

// Paid hints in either header form: read in order, kept apart from the
// development hints, and a cost that is no number of points refused with
// its line.
TEST(PaidHintsTest, BothHeaderForms) {
  using Hints = std::vector<PaidHint>;
  // A cost is written in decimal digits only: 007 is 7 and a quoted '0' is accepted, but -5, +5,
  // 1.5 and 0x10 are refused. 9223372036854775808 is one more than a signed 64-bit number can
  // hold, and it must be refused as too large rather than wrap around. In the header form the text
  // starts after all blanks behind the cost and takes in continuation lines, so "0 \t free" and "
  // and more" give "free and more".
  struct Case {
    bool yaml;
    std::string header;
    std::string wantErr;  // empty: success, giving `want`
    // In YAML a missing cost or text is reported at the line where the entry begins, and an empty
    // text counts as missing. A misspelt key is reported as such first: {costs: 3, text: x} yields
    // the unknown key, not the lack of a cost.
    Hints want;
  } cases[] = {
      {false,
       "Paid-Hint: 10 Look at the low bits\nHint: for the author\npaid-hint: 0 \t free\n  and more\n"
       "PAID-HINT: 007 leading zeros\n\n",
       "", Hints{{10, "Look at the low bits"}, {0, "free and more"}, {7, "leading zeros"}}},
      {true,
       "paidhints:\n  - {cost: 10, text: Look at the low bits}\n  - cost: '0'\n    text: |\n"
       "      two\n      lines\ndebug: {hints: [for the author]}\n",
       "", Hints{{10, "Look at the low bits"}, {0, "two\nlines\n"}}},
      {true, "paidhints: []\n", "", Hints{}},
      {false, "Answer: a\nPaid-Hint: ten points\n\n",
       "line 2: paid-hint cost \"ten\" is not a whole number of points (0 or more)", {}},
      {false, "Paid-Hint: -5 x\n\n",
       "line 1: paid-hint cost \"-5\" is not a whole number of points (0 or more)", {}},
      {false, "Paid-Hint: +5 x\n\n",
       "line 1: paid-hint cost \"+5\" is not a whole number of points (0 or more)", {}},
      {false, "Paid-Hint: 9223372036854775808 x\n\n",
       "line 1: paid-hint cost 9223372036854775808 is too large", {}},
      {false, "Author: a\n  b\nPaid-Hint:   12  \n\n",
       "line 3: paid-hint \"12\" has no text; it is \"paid-hint: COST TEXT\"", {}},
      {false, "Paid-Hint:\n\n",
       "line 1: paid-hint cost \"\" is not a whole number of points (0 or more)", {}},
      {false, "Paid-Hnit: 1 x\n\n",
       "Unknown header field: paid-hnit (line 1); did you mean Paid-Hint? The header fields are "
       "Author, Answer, Answer-Case, Answer-Per-Team, File, Script, Pattern, Hint, Paid-Hint, Summary and KSA",
       {}},
      {true, "answers: [a]\npaidhints:\n  - cost: 1.5\n    text: x\n",
       "yaml: line 3: paid hint cost \"1.5\" is not a whole number of points (0 or more)", {}},
      {true, "paidhints: [{cost: 0x10, text: x}]\n",
       "yaml: line 1: paid hint cost \"0x10\" is not a whole number of points (0 or more)", {}},
      {true, "paidhints: [{cost: 99999999999999999999, text: x}]\n",
       "yaml: line 1: paid hint cost 99999999999999999999 is too large", {}},
      {true, "paidhints: [{cost: [1], text: x}]\n", "yaml: line 1: \"cost\" must be a text", {}},
      {true, "paidhints:\n  - text: x\n", "yaml: line 2: a paid hint needs a cost", {}},
      {true, "paidhints:\n  - cost: 3\n", "yaml: line 2: a paid hint needs a text", {}},
      {true, "paidhints:\n  - {cost: 3, text: ''}\n", "yaml: line 2: a paid hint needs a text", {}},
      {true, "paidhints:\n  - {costs: 3, text: x}\n",
       "yaml: line 2: unknown key \"costs\"; did you mean cost? The keys here are cost and text", {}},
      {true, "paidhints: [\"10 x\"]\n",
       "yaml: line 1: an entry of \"paidhints\" must be a mapping", {}},
      {true, "paidhints: 10 x\n", "yaml: line 1: \"paidhints\" must be a list of hints", {}},
  };
  for (const Case& c : cases) {
    StaticPuzzle got;
    // Picks the parser by form; the expected texts differ between them, with "paid-hint cost" in
    // one and "yaml: " and "paid hint cost" in the other.
    auto st = c.yaml ? yamlHeaderParser(c.header, got) : rfc822HeaderParser(c.header, got);
    if (!c.wantErr.empty()) {
      ASSERT_FALSE(st) << c.header;
      EXPECT_EQ(st.error().Text(), c.wantErr) << c.header;
      continue;
    }
    ASSERT_TRUE(st) << c.header << st.error().Text();
    EXPECT_EQ(got.PaidHints, c.want) << c.header;
    // The successful rows that hold paid hints also carry one development hint, which must end up
    // alone in its own list. The row with the empty list has none, so it is left out.
    if (!c.want.empty()) {
      EXPECT_EQ(got.Debug.Hints, List{"for the author"}) << c.header;
    }
  }
}

// A first line of exactly "---" selects the YAML form; "--- " with a blank does not, and then
// fails as a header line. Carriage returns have to go before the header is split off, or the line
// "\r" would not count as the empty line that ends it. A YAML header that is never closed runs to
// the end of the file and leaves an empty body.
TEST(ReadStaticPuzzleTest, LayoutOfTheFile) {
  struct Case {
    const char* name;
    std::string source;
    std::string wantErr;  // the start of the error text; empty: success
    // Compared only on success, where std::nullopt means that the header gave no answers.
    TextList answers;
    std::string body;
  } cases[] = {
      {"header and body", "Answer: a\n\n# Hi\n", "", List{"a"}, "<h1>Hi</h1>\n"},
      {"carriage returns dropped", "Answer: a\r\nAuthor: b\r\n\r\nline one\r\nline two\r\n", "",
       List{"a"}, "<p>line one\nline two</p>\n"},
      {"body without a final line feed", "Answer: a\n\nlast *line*", "", List{"a"},
       "<p>last <em>line</em></p>\n"},
      {"first line empty: no header", "\nAnswer: not a field\n", "", std::nullopt,
       "<p>Answer: not a field</p>\n"},
      {"empty body", "Answer: a\n\n", "", List{"a"}, ""},
      {"only the first empty line ends the header", "Answer: a\n\n\n\nText\n\nAnswer: b\n", "",
       List{"a"}, "<p>Text</p>\n<p>Answer: b</p>\n"},
      {"no empty line after the header", "Answer: a\nAuthor: b", "Parsing RFC822 headers: ",
       std::nullopt, ""},
      {"empty file", "", "Parsing RFC822 headers: ", std::nullopt, ""},
      {"unknown field", "Title: x\n\nbody\n", "Unknown header field: title", std::nullopt, ""},
      {"dashes in the header form are a header line", "Answer: a\n---\n\n",
       "Parsing RFC822 headers: ", std::nullopt, ""},
      {"three dashes and a blank are no marker", "--- \nAnswer: a\n\n",
       "Parsing RFC822 headers: ", std::nullopt, ""},
      {"yaml header", "---\nanswers: [a]\n---\nbody *x*\n", "", List{"a"},
       "<p>body <em>x</em></p>\n"},
      {"yaml header with crlf", "---\r\nanswers: [a]\r\n---\r\nbody\r\n", "", List{"a"},
       "<p>body</p>\n"},
      {"yaml header never closed", "---\nanswers:\n\n  - a\n", "", List{"a"}, ""},
      {"yaml body may hold dashes", "---\nanswers: [a]\n---\nx\n\n---\n", "", List{"a"},
       "<p>x</p>\n<hr />\n"},
      {"yaml header empty", "---\n---\nbody\n", "yaml: ", std::nullopt, ""},
      {"yaml unknown key", "---\nAnswers: [a]\n---\n", "yaml: ", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    TempTree tree;
    tree.Write("puzzle.md", c.source);
    // The view is a temporary that lives until the end of this statement, which is enough because
    // the result holds its own record and text.
    auto got = ReadStaticPuzzle(*tree.View());
    if (!c.wantErr.empty()) {
      ASSERT_FALSE(got) << c.name;
      // Only the start is compared, since the parsers' full messages are tested above.
      EXPECT_TRUE(got.error().Text().starts_with(c.wantErr)) << c.name << ": " << got.error().Text();
      continue;
    }
    ASSERT_TRUE(got) << c.name << ": " << got.error().Text();
    EXPECT_EQ(got->Static.Answers, c.answers) << c.name;
    EXPECT_EQ(got->Body, c.body) << c.name;
  }
}

// The second name is tried only when the first cannot be opened. A file that opens but then fails
// to read or parse ends the search, so a broken puzzle.md is reported and not hidden by a
// puzzle.vesk beside it.
TEST(ReadStaticPuzzleTest, FileNamesAndPrecedence) {
  {
    TempTree tree;
    tree.Write("puzzle.md", "Answer: md\n\n");
    tree.Write("puzzle.vesk", "Answer: vesk\n\n");
    auto got = ReadStaticPuzzle(*tree.View());
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(got->Static.Answers, List{"md"});
  }
  {
    TempTree tree;
    tree.Write("puzzle.vesk", "Answer: vesk\n\n");
    auto got = ReadStaticPuzzle(*tree.View());
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(got->Static.Answers, List{"vesk"});
  }
  {
    // A directory opens but cannot be read; that is an error, not an empty file.
    TempTree tree;
    tree.Mkdir("puzzle.md");
    tree.Write("puzzle.vesk", "Answer: vesk\n\n");
    auto got = ReadStaticPuzzle(*tree.View());
    ASSERT_FALSE(got);
    // An empty text would fail too, with this very prefix, so the failure alone would not show
    // that the read error came through.
    EXPECT_FALSE(got.error().Text().starts_with("Parsing RFC822")) << got.error().Text();
  }
  {
    TempTree tree;
    // Names must match in letter case. This block needs a file system that tells upper and lower
    // case apart; on another one the file would be found.
    tree.Write("Puzzle.md", "Answer: wrong case\n\n");
    auto got = ReadStaticPuzzle(*tree.View());
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().IsNotExist());
    // Neither name exists, and the error must be the one for puzzle.md although puzzle.vesk was
    // the last one tried.
    EXPECT_NE(got.error().Text().find("puzzle.md"), std::string::npos) << got.error().Text();
  }
}

TEST(ReadStaticPuzzleTest, HeaderFieldsReachTheRecord) {
  TempTree tree;
  tree.Write("puzzle.md",
             "Author: Ann\nAnswer: 0042\nFile: src/a.txt a.txt hidden\nScript: s.js\n"
             "Summary: sum\n\nSee a.txt & <b>this</b>.\n");
  auto got = ReadStaticPuzzle(*tree.View());
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->Static.Pre.Authors, List{"Ann"});
  EXPECT_EQ(got->Static.Answers, List{"0042"});
  EXPECT_EQ(got->Static.Pre.Attachments,
            std::vector<StaticAttachment>{file("src/a.txt", "a.txt", false)});
  EXPECT_EQ(got->Static.Pre.Scripts, std::vector<StaticAttachment>{file("s.js", "s.js", true)});
  EXPECT_EQ(got->Static.Debug.Summary, "sum");
  // A bare & is escaped, while HTML tags written in the body pass through to the page unchanged.
  EXPECT_EQ(got->Body, "<p>See a.txt &amp; <b>this</b>.</p>\n");
}

TEST(ReadStaticPuzzleTest, RefusesABodyTooCostlyToRender) {
  TempTree tree;
  // Each round adds 1,001 bytes, so the loop ends after 200 rounds with 200,200 bytes, 200,000 of
  // them marks. No empty line may come between the rounds, because the refusal is about the marks
  // in one paragraph.
  std::string quotes;  // one paragraph of lines of 1,000 marks
  while (quotes.size() < 200000) quotes += std::string(500, '\'') + std::string(500, '"') + "\n";
  // The header is valid, so the error can only come from the body.
  tree.Write("puzzle.md", "Answer: a\n\n" + quotes + "\n");
  auto got = ReadStaticPuzzle(*tree.View());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Text(),
            "Markdown body has too many quotation marks in one paragraph to render");
}

// A source read before is kept while its file is unchanged: the same file,
// size and modification time. Each step changes the file one way and says
// whether the next read sees the new text.
TEST(ReadStaticPuzzleTest, KeepsASourceWhileItsFileIsUnchanged) {
  TempTree tree;
  const std::string path = (tree.Dir() / "puzzle.md").string();
  const auto mtime = [&] { return std::filesystem::last_write_time(path); };
  // Each call builds a new view, so a kept source is found again by its file and not by the view
  // object. A failed read returns an empty text, which then fails the caller's comparison as well;
  // ASSERT_TRUE cannot be used here because the lambda returns a value.
  const auto read = [&] {
    auto got = ReadStaticPuzzle(*tree.View());
    EXPECT_TRUE(got) << got.error().Text();
    return got ? got->Body : std::string();
  };
  tree.Write("puzzle.md", "Answer: a\n\nfirst\n");
  EXPECT_EQ(read(), "<p>first</p>\n");

  // Same size, and the modification time put back: taken for unchanged.
  auto before = mtime();
  // Differs from the text before in one letter and not in length. The step relies on Write
  // rewriting the file in place: a new file under the same name would count as a change.
  tree.Write("puzzle.md", "Answer: a\n\nfirsT\n");
  std::filesystem::last_write_time(path, before);
  // The old text is the expected result here: it proves that the file was not read again.
  EXPECT_EQ(read(), "<p>first</p>\n");

  // Same size, a new modification time.
  std::filesystem::last_write_time(path, before + std::chrono::seconds(1));
  // The text was already on disk in the step before; moving the time by a whole second, which
  // coarse file times can show too, is what brings it out.
  EXPECT_EQ(read(), "<p>firsT</p>\n");

  // Another size, the modification time put back.
  before = mtime();
  // "second" is one letter longer than "firsT", so with the time restored below only the size
  // tells the two apart.
  tree.Write("puzzle.md", "Answer: a\n\nsecond\n");
  std::filesystem::last_write_time(path, before);
  EXPECT_EQ(read(), "<p>second</p>\n");

  // Another file moved over it, with the same size and time.
  before = mtime();
  // "third!" has six letters like "second", which keeps the size equal.
  tree.Write("new.md", "Answer: a\n\nthird!\n");
  std::filesystem::last_write_time(tree.Dir() / "new.md", before);
  // A rename keeps the size and modification time but brings the other file's identity along. Both
  // files exist until this moment, so they cannot share an inode number.
  std::filesystem::rename(tree.Dir() / "new.md", path);
  EXPECT_EQ(read(), "<p>third!</p>\n");
}

}  // namespace
}  // namespace transpile
