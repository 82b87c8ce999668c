/*
 * Checks answer hashing, the step from source record to compiled record, and the JSON form in both
 * directions. The hashing tests pin digests to fixed values, and the compile tests then rely on
 * these to see that hashing took place. The JSON tests compare exact output, read it back, and run
 * a table of inputs through the strict and the lenient reader side by side. The last tests cover
 * deep nesting, printed hashes and the wording of errors.
 */
#include "transpile/puzzle.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace transpile {
namespace {

// Fixed digests that KnownDigests ties to their inputs, so later tests can expect them without
// calling the function under test.
const std::string kEmptyHash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
const std::string kAbcHash = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

using List = std::vector<std::string>;

TEST(AnswerHashTest, KnownDigests) {
  EXPECT_EQ(Sha256Hex(""), kEmptyHash);
  EXPECT_EQ(Sha256Hex("abc"), kAbcHash);
  // At 56 bytes this input no longer fits one 64-byte SHA-256 block with its padding (56 + 1 + 8 =
  // 65), so it also covers hashing over two blocks.
  EXPECT_EQ(Sha256Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  // Bytes that are not text are hashed as they stand.
  EXPECT_EQ(Sha256Hex(std::string("\0", 1)),
            "6e340b9cffb37a989ca544e6bb780a2c78901d3fb33738768511a30617afa01d");
}

TEST(AnswerHashTest, OneDigestPerAnswerInOrder) {
  Puzzle p;
  // A repeat, an empty answer, another case and outer spaces: none of them may be merged, dropped,
  // folded or trimmed before hashing, or the digests would no longer line up with Answers.
  p.Answers = List{"abc", "", "abc", "ABC", " abc", "abc "};
  p.computeAnswerHashes();
  ASSERT_TRUE(p.Pre.AnswerHashes);
  const List& h = *p.Pre.AnswerHashes;
  ASSERT_EQ(h.size(), 6u);
  EXPECT_EQ(h[0], kAbcHash);
  EXPECT_EQ(h[1], kEmptyHash);
  EXPECT_EQ(h[2], kAbcHash);
  EXPECT_NE(h[3], kAbcHash);
  EXPECT_NE(h[4], kAbcHash);
  EXPECT_NE(h[5], kAbcHash);
  // Both differ from the plain digest above; differing from each other as well shows that the side
  // on which the space stands counts.
  EXPECT_NE(h[4], h[5]);
}

TEST(AnswerHashTest, HashesSurviveOnlyWithoutAnswers) {
  const List printed{"deadbeef"};
  struct Case {
    const char* name;
    TextList answers;
    TextList want;
    // The default lets the rows that are not per-team leave this out.
    bool perTeam = false;
  } cases[] = {
      {"absent answers keep the hashes", std::nullopt, printed},
      {"empty answers keep the hashes", List{}, printed},
      {"answers replace the hashes", List{"abc"}, List{kAbcHash}},
      // A digest of the template matches no team's answer.
      {"per-team answers have none", List{"abc"}, std::nullopt, true},
  };
  for (const Case& c : cases) {
    Puzzle p;
    // Every row starts with a hash already present, so the result tells apart "left alone",
    // "replaced" and "removed".
    p.Pre.AnswerHashes = printed;
    p.Answers = c.answers;
    p.AnswerPerTeam = c.perTeam;
    p.computeAnswerHashes();
    EXPECT_EQ(p.Pre.AnswerHashes, c.want) << c.name;
  }
  // With neither answers nor hashes the list stays absent and does not become an empty one.
  Puzzle none;
  none.computeAnswerHashes();
  EXPECT_FALSE(none.Pre.AnswerHashes);
}

TEST(CompileStaticPuzzleTest, CopiesMembersAndOffersFileNames) {
  StaticPuzzle sp;
  sp.Pre.Authors = List{"ann", "bob"};
  sp.Pre.AnswerPattern = "[a-z]+";
  // The second entry has no path and is unlisted, yet its name must still be offered; the first
  // has a path that differs from its name, so a mix-up of the two would show.
  sp.Pre.Attachments = {{"a.txt", "src/a.txt", true}, {"logo.png", "", false}};
  sp.Pre.Scripts = {{"run.js", "lib/run.js", true}};
  sp.Post.Objective = "obj";
  sp.Post.Success = {"ok", "great"};
  sp.Post.KSAs = List{"K1"};
  sp.Debug.Log = List{"l"};
  // Empty where Log and Hints are filled; comparing Debug as a whole below would notice if it
  // turned into an absent list.
  sp.Debug.Errors = List{};
  sp.Debug.Hints = List{"h"};
  sp.Debug.Summary = "sum";
  sp.Answers = List{"abc"};

  Puzzle p = CompileStaticPuzzle(sp, "<p>body</p>");
  EXPECT_EQ(p.Pre.Authors, sp.Pre.Authors);
  EXPECT_EQ(p.Pre.AnswerPattern, "[a-z]+");
  EXPECT_EQ(p.Pre.Attachments, (List{"a.txt", "logo.png"}));
  EXPECT_EQ(p.Pre.Scripts, (List{"run.js"}));
  EXPECT_EQ(p.Pre.Body, "<p>body</p>");
  EXPECT_EQ(p.Pre.AnswerHashes, (List{kAbcHash}));
  EXPECT_EQ(p.Post, sp.Post);
  EXPECT_EQ(p.Debug, sp.Debug);
  EXPECT_EQ(p.Answers, sp.Answers);
}

// Separates the two kinds of nothing: file lists are made by the conversion and come out as [],
// while Authors, Answers and the rest are copied and stay null.
TEST(CompileStaticPuzzleTest, NoFilesGiveEmptyListsAndNoAnswersNoHashes) {
  Puzzle p = CompileStaticPuzzle(StaticPuzzle{}, "");
  EXPECT_EQ(p.Pre.Attachments, List{});
  EXPECT_EQ(p.Pre.Scripts, List{});
  EXPECT_FALSE(p.Pre.AnswerHashes);
  EXPECT_FALSE(p.Answers);
  EXPECT_FALSE(p.Pre.Authors);
  EXPECT_EQ(PuzzleJson(p),
            R"({"Pre":{"Authors":null,"Attachments":[],"Scripts":[],"AnswerHashes":null,)"
            R"("AnswerPattern":"","Body":""},"Post":{"Objective":"","Success":{"Acceptable":"",)"
            R"("Mastery":""},"KSAs":null},"Debug":{"Log":null,"Errors":null,"Hints":null,)"
            R"("Summary":""},"Answers":null})");

  // An empty answer list is copied as empty, but computeAnswerHashes returns early for it, so the
  // hashes stay absent rather than becoming an empty list.
  StaticPuzzle emptyAnswers;
  emptyAnswers.Answers = List{};
  Puzzle q = CompileStaticPuzzle(emptyAnswers, "");
  EXPECT_EQ(q.Answers, List{});
  EXPECT_FALSE(q.Pre.AnswerHashes);
}

// A compiled puzzle keeps its paid hints for the packer and the development
// provider, while its JSON form, which teams download, neither writes nor
// reads them.
TEST(CompileStaticPuzzleTest, PaidHintsStayOutOfTheJsonForm) {
  StaticPuzzle sp;
  sp.Answers = List{"abc"};
  sp.PaidHints = {{5, "the low bits"}, {0, "free"}};
  Puzzle p = CompileStaticPuzzle(sp, "");
  EXPECT_EQ(p.PaidHints, sp.PaidHints);
  const std::string json = PuzzleJson(p);
  EXPECT_EQ(json.find("low bits"), std::string::npos) << json;
  // Equal output with and without the hints shows that no trace of them is written, neither the
  // texts nor a key or a cost.
  sp.PaidHints.clear();
  EXPECT_EQ(json, PuzzleJson(CompileStaticPuzzle(sp, "")));

  // PaidHints matches no member of the JSON form, so the strict reader stops at the key, while the
  // lenient one skips the list with the objects in it and still reads the Answers that follow.
  const std::string printed = R"({"PaidHints":[{"Cost":1,"Text":"t"}],"Answers":["abc"]})";
  Puzzle strict;
  EXPECT_FALSE(ReadPuzzleJson(printed, JsonMode::kStrict, strict));
  Puzzle lenient;
  ASSERT_TRUE(ReadPuzzleJson(printed, JsonMode::kLenient, lenient));
  EXPECT_TRUE(lenient.PaidHints.empty());
  EXPECT_EQ(lenient.Answers, List{"abc"});
}

// Has lists in all three states: Log absent, Attachments empty, the others filled. The body and
// summary hold characters that the writer has to escape. The paid hints and answer flags keep
// their defaults, because the JSON form would lose them and the round trip below compares whole
// records.
Puzzle fullPuzzle() {
  Puzzle p;
  p.Pre.Authors = List{"ann"};
  p.Pre.Attachments = List{};
  p.Pre.Scripts = List{"s.js", "t.js"};
  p.Pre.AnswerHashes = List{kAbcHash};
  p.Pre.AnswerPattern = "3 letters";
  p.Pre.Body = "<p>a & b</p>\n";
  p.Post.Objective = "o";
  p.Post.Success = {"acc", "mas"};
  p.Post.KSAs = List{"k"};
  p.Debug.Log = std::nullopt;
  p.Debug.Errors = List{"e"};
  p.Debug.Hints = List{"h1", "h2"};
  p.Debug.Summary = "sum\u2028mary";
  p.Answers = List{"abc"};
  return p;
}

TEST(PuzzleJsonTest, WritesEveryMemberInOrderHtmlSafe) {
  EXPECT_EQ(PuzzleJson(fullPuzzle()),
            R"({"Pre":{"Authors":["ann"],"Attachments":[],"Scripts":["s.js","t.js"],)"
            R"("AnswerHashes":[")" + kAbcHash + R"("],"AnswerPattern":"3 letters",)"
            R"("Body":"\u003cp\u003ea \u0026 b\u003c/p\u003e\n"},)"
            R"("Post":{"Objective":"o","Success":{"Acceptable":"acc","Mastery":"mas"},"KSAs":["k"]},)"
            R"("Debug":{"Log":null,"Errors":["e"],"Hints":["h1","h2"],"Summary":"sum\u2028mary"},)"
            R"("Answers":["abc"]})");
}

TEST(PuzzleJsonTest, ReadsBackWhatItWrites) {
  for (JsonMode mode : {JsonMode::kStrict, JsonMode::kLenient}) {
    // A new record for each mode, as leftovers from the first read could hide a member that the
    // second fails to fill.
    Puzzle read;
    ASSERT_TRUE(ReadPuzzleJson(PuzzleJson(fullPuzzle()), mode, read));
    EXPECT_EQ(read, fullPuzzle());
  }
}

// One input with the outcome expected from each mode. In rows where both modes fail, the last two
// fields are not looked at.
struct ReadCase {
  const char* name;
  std::string json;
  bool strictOk;
  bool lenientOk;
  // Checked for each mode that succeeds.
  TextList answers;
  std::string body;
};

TEST(PuzzleJsonTest, ReadsStrictlyAndLeniently) {
  // The modes part in two opposite ways: text after the first value fails only the lenient reader,
  // and an unknown key fails only the strict one. Syntax errors and values of the wrong type fail
  // both.
  const ReadCase cases[] = {
      {"plain", R"({"Answers":["a"],"Pre":{"Body":"b"}})", true, true, List{"a"}, "b"},
      {"white space around", " \n\t{\"Answers\":[\"a\"]}\r\n ", true, true, List{"a"}, ""},
      {"text after the value", R"({"Answers":["a"]} more text)", true, false, List{"a"}, ""},
      {"second value after it", R"({"Answers":["a"]}{"Answers":["b"]})", true, false, List{"a"},
       ""},
      {"garbage after a complete value", "{\"Answers\":[\"a\"]}\n}}}", true, false, List{"a"}, ""},
      {"keys in any case", R"({"answers":["a"],"pRe":{"BODY":"b"}})", true, true, List{"a"}, "b"},
      {"unknown top-level key", R"({"Title":"x","Answers":["a"]})", false, true, List{"a"}, ""},
      {"unknown nested key skipped whole",
       R"({"Pre":{"Extra":[1,{"Answers":["no"]},[null]],"Body":"b"},"Answers":["a"]})", false,
       true, List{"a"}, "b"},
      {"unknown key in Success", R"({"Post":{"Success":{"Other":""}}})", false, true,
       std::nullopt, ""},
      {"null list and text", R"({"Answers":null,"Pre":{"Body":null}})", true, true, std::nullopt,
       ""},
      {"empty list", R"({"Answers":[]})", true, true, List{}, ""},
      {"null element is an empty text", R"({"Answers":["a",null]})", true, true, List{"a", ""},
       ""},
      {"escapes decoded", R"({"Answers":["\u003c\u00e9\n\"\ud83d\ude00"]})", true, true,
       List{"<\xC3\xA9\n\"\xF0\x9F\x98\x80"}, ""},
      {"null document", "null", true, true, std::nullopt, ""},
      {"empty input", "", false, false, std::nullopt, ""},
      {"only white space", "  \n", false, false, std::nullopt, ""},
      {"truncated", R"({"Answers":["a")", false, false, std::nullopt, ""},
      {"top level array", R"(["a"])", false, false, std::nullopt, ""},
      {"top level text", R"("a")", false, false, std::nullopt, ""},
      {"number for a text", R"({"Pre":{"Body":5}})", false, false, std::nullopt, ""},
      {"boolean for a text", R"({"Debug":{"Summary":true}})", false, false, std::nullopt, ""},
      {"text for a list", R"({"Answers":"a"})", false, false, std::nullopt, ""},
      {"object for a list", R"({"Answers":{}})", false, false, std::nullopt, ""},
      {"number in a list", R"({"Answers":["a",1]})", false, false, std::nullopt, ""},
      {"list in a list", R"({"Answers":[["a"]]})", false, false, std::nullopt, ""},
      {"list for a group", R"({"Pre":[]})", false, false, std::nullopt, ""},
      {"text for Success", R"({"Post":{"Success":"yes"}})", false, false, std::nullopt, ""},
  };
  for (const ReadCase& c : cases) {
    for (JsonMode mode : {JsonMode::kStrict, JsonMode::kLenient}) {
      bool strict = mode == JsonMode::kStrict;
      Puzzle p;
      auto st = ReadPuzzleJson(c.json, mode, p);
      bool wantOk = strict ? c.strictOk : c.lenientOk;
      // An ASSERT, since the lines below take the error or the record according to wantOk; a wrong
      // outcome ends the test here, with the case and mode in the message.
      ASSERT_EQ(st.has_value(), wantOk)
          << c.name << (strict ? " (strict)" : " (lenient)")
          << (st ? "" : ": " + st.error().Text());
      if (!wantOk) {
        EXPECT_FALSE(st.error().Text().empty());
        continue;
      }
      EXPECT_EQ(p.Answers, c.answers) << c.name;
      EXPECT_EQ(p.Pre.Body, c.body) << c.name;
    }
  }
}

// A value under an unknown key is passed over however deep it nests.
TEST(PuzzleJsonTest, LenientReaderPassesOverDeepValues) {
  // A million levels, enough that a reader using a call or a frame per level would be likely to
  // run out of stack or use a lot of memory.
  const std::string deep = std::string(1000000, '[') + std::string(1000000, ']');
  // The deep value comes once at the top and once inside Pre. Reading Body and Answers afterwards
  // shows that the skip count returns to zero and that the frame of Pre is still the right one.
  const std::string text = R"({"Extra":)" + deep + R"(,"Pre":{"More":{"x":)" + deep +
                           R"(},"Body":"b"},"Answers":["a"]})";
  Puzzle p;
  auto st = ReadPuzzleJson(text, JsonMode::kLenient, p);
  ASSERT_TRUE(st) << st.error().Text();
  EXPECT_EQ(p.Answers, List{"a"});
  EXPECT_EQ(p.Pre.Body, "b");
  // Strict mode refuses the key "Extra" itself and never gets to the deep value.
  EXPECT_FALSE(ReadPuzzleJson(text, JsonMode::kStrict, p));
}

// Reading neither hashes nor renders: the printed hash and body come through as given, and
// Attachments, which has no key here, stays absent instead of becoming empty.
TEST(PuzzleJsonTest, ReadKeepsPrintedHashesAndBody) {
  Puzzle p;
  ASSERT_TRUE(ReadPuzzleJson(R"({"Pre":{"AnswerHashes":["x"],"Body":"*not markdown*"}})",
                             JsonMode::kStrict, p));
  EXPECT_EQ(p.Pre.AnswerHashes, List{"x"});
  EXPECT_EQ(p.Pre.Body, "*not markdown*");
  EXPECT_FALSE(p.Pre.Attachments);
}

TEST(PuzzleJsonTest, ErrorsNameTheProblem) {
  // Shared by the three reads, since each of them fails and only its error is examined.
  Puzzle p;
  auto unknown = ReadPuzzleJson(R"({"Pre":{"Title":"x"}})", JsonMode::kStrict, p);
  ASSERT_FALSE(unknown);
  EXPECT_NE(unknown.error().Text().find("Pre.Title"), std::string::npos) << unknown.error().Text();

  // The key is written "body" but the message must say "Pre.Body", because the path is built from
  // the member's own name and not from the input.
  auto wrong = ReadPuzzleJson(R"({"Pre":{"body":1}})", JsonMode::kLenient, p);
  ASSERT_FALSE(wrong);
  EXPECT_NE(wrong.error().Text().find("Pre.Body"), std::string::npos) << wrong.error().Text();

  // An object that is never closed makes the parser itself report the error, which is the path
  // where the library's tag is cut off.
  auto syntax = ReadPuzzleJson("{", JsonMode::kLenient, p);
  ASSERT_FALSE(syntax);
  EXPECT_EQ(syntax.error().Text().find("[json.exception"), std::string::npos)
      << syntax.error().Text();
}

}  // namespace
}  // namespace transpile
