/*
 * Exercises both kinds of puzzle provider on real directories written into a temporary tree, going
 * through the same factory functions that category code uses. Tests on puzzle.md cover compiling,
 * which files may be opened, confinement to the directory and answer matching; tests with small
 * shell scripts as mkpuzzle cover the choice of provider, the command protocol, strict reading of
 * the output, failures and the time limit. Error texts are compared literally in many places, so
 * rewording a message in the provider means changing it here as well.
 */
#include "transpile/fspuzzle.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "transpile/basepath.h"
#include "transpile/testtree_test.h"

namespace transpile {
namespace {

using platform::testing::LogCapture;
using platform::testing::ReadAll;
using testing::TempTree;
using namespace std::chrono_literals;

using Texts = std::vector<std::string>;

// Gives each test its own tree. Views and providers are built on every call, and building a view
// does not touch the disk, so files may be written before or after category() is called. The
// choice between source and executable is made inside puzzle(), so mkpuzzle has to be in place by
// then.
class FsPuzzleTest : public ::testing::Test {
 protected:
  platform::ViewPtr category(const std::string& name = "cat") const {
    return NewRecursiveBasePathFs(tree_.View(), name);
  }
  PuzzleProviderPtr puzzle(int64_t points) const { return NewFsPuzzlePoints(category(), points); }

  TempTree tree_;
};

TEST_F(FsPuzzleTest, CompilesTheSourceFile) {
  tree_.Write("cat/10/puzzle.md",
              "Author: Ada\nAnswer: Imagination\nAnswer: second\nFile: notes.txt\n"
              "File: data/real.bin shown.bin\nFile: map.svg map.svg hidden\nFile: shared.txt same\n"
              "Script: script.js same\nScript: helper.js\n\nThe *body*.\n");
  auto p = puzzle(10)->Puzzle();
  ASSERT_TRUE(p) << p.error().Text();
  EXPECT_EQ(p->Pre.Authors, Texts({"Ada"}));
  // Attachments appear under the name they are offered by, so data/real.bin is listed as
  // shown.bin, and a file marked hidden is still in the list. The name "same" is used by an
  // attachment and a script, and each list keeps its own.
  EXPECT_EQ(p->Pre.Attachments, Texts({"notes.txt", "shown.bin", "map.svg", "same"}));
  EXPECT_EQ(p->Pre.Scripts, Texts({"same", "helper.js"}));
  EXPECT_EQ(p->Answers, Texts({"Imagination", "second"}));
  EXPECT_EQ(p->Pre.AnswerHashes, Texts({Sha256Hex("Imagination"), Sha256Hex("second")}));
  EXPECT_NE(p->Pre.Body.find("<em>body</em>"), std::string::npos) << p->Pre.Body;
}

TEST_F(FsPuzzleTest, OpensOfferedFilesOnly) {
  tree_.Write("cat/10/puzzle.md",
              "Answer: x\nFile: notes.txt\nFile: data/real.bin shown.bin\n"
              "File: map.svg map.svg hidden\nFile: shared.txt same\nFile: missing.txt\n"
              "Script: script.js same\n\nbody\n");
  tree_.Write("cat/10/notes.txt", "notes");
  tree_.Write("cat/10/data/real.bin", "real");
  tree_.Write("cat/10/map.svg", "<svg/>");
  tree_.Write("cat/10/shared.txt", "attachment");
  tree_.Write("cat/10/script.js", "script");
  auto p = puzzle(10);

  struct Case {
    std::string name, content;
  };
  // "same" has to yield the script's bytes: Open matches attachments first and scripts second, and
  // the later match replaces the path.
  for (const Case& c : std::vector<Case>{{"notes.txt", "notes"},
                                         {"shown.bin", "real"},
                                         {"map.svg", "<svg/>"},
                                         {"same", "script"}}) {
    platform::Partial<ReadSeekCloserPtr> r = p->Open(c.name);
    ASSERT_TRUE(r.status) << c.name << ": " << r.status.error().Text();
    ASSERT_TRUE(r.value) << c.name;
    EXPECT_EQ(ReadAll(*r.value), c.content) << c.name;
    EXPECT_TRUE(r.value->Close());
  }

  // These names are refused for different reasons: the source file is never offered, Notes.txt
  // differs in letter case, data/real.bin is the path on disk instead of the offered name, and the
  // empty name matches no entry.
  for (std::string name : {"puzzle.md", "Notes.txt", "data/real.bin", ""}) {
    platform::Partial<ReadSeekCloserPtr> r = p->Open(name);
    ASSERT_FALSE(r.status) << name;
    EXPECT_EQ(r.status.error().Text(), "Not listed in attachments or scripts: " + name);
    ASSERT_TRUE(r.value) << "an empty stream comes with the error";
    EXPECT_EQ(ReadAll(*r.value), "");
  }

  // This name is listed but has no file behind it, so the error comes from the view's own open
  // call, and unlike the refusals above it brings a null stream.
  platform::Partial<ReadSeekCloserPtr> missing = p->Open("missing.txt");
  ASSERT_FALSE(missing.status);
  EXPECT_TRUE(missing.status.error().IsNotExist()) << missing.status.error().Text();
  EXPECT_FALSE(missing.value);
}

TEST_F(FsPuzzleTest, AttachmentPathsCannotLeaveThePuzzleDirectory) {
  tree_.WriteOutside("secret", "outside the tree");
  // The files behind "peek" and "sibling" do exist in the tree, so a not-found error for them
  // shows that the view stopped the path, not that there was nothing to read.
  tree_.Write("cat/20/answer.txt", "another puzzle's file");
  tree_.Write("cat/10/puzzle.md",
              "Answer: x\nFile: ../20/answer.txt peek\nFile: ../../../secret leak\n"
              "File: /../../../secret rooted\nScript: ../100/x sibling\n\nbody\n");
  // The path of cat/100 begins with the characters of cat/10, so a confinement check that compared
  // bare string prefixes without the separator would let this one through.
  tree_.Write("cat/100/x", "a sibling whose name starts like ours");
  // The front matter gives a filename and no separate path, so Open falls back to the filename as
  // the path on disk. That path must be confined just like one from a File header.
  tree_.Write("cat/11/puzzle.md",
              "---\npre:\n  attachments:\n    - filename: ../../../secret\n---\nbody\n");
  for (const auto& [points, name] : std::vector<std::pair<int64_t, std::string>>{
           {10, "peek"}, {10, "leak"}, {10, "rooted"}, {10, "sibling"}, {11, "../../../secret"}}) {
    platform::Partial<ReadSeekCloserPtr> r = puzzle(points)->Open(name);
    ASSERT_FALSE(r.status) << name;
    EXPECT_TRUE(r.status.error().IsNotExist()) << name << ": " << r.status.error().Text();
    EXPECT_FALSE(r.value) << name;
  }
}

TEST_F(FsPuzzleTest, AnswersMatchExactly) {
  tree_.Write("cat/10/puzzle.md", "Answer: Imagination\nAnswer: two words\n\nbody\n");
  auto p = puzzle(10);
  EXPECT_TRUE(p->Answer("Imagination"));
  EXPECT_TRUE(p->Answer("two words"));
  // Each entry departs from a right answer in one respect: letter case, a trailing space, a
  // leading space, a doubled inner space, or no text at all.
  for (std::string wrong : {"imagination", "Imagination ", " Imagination", "two  words", ""}) {
    EXPECT_FALSE(p->Answer(wrong)) << "[" << wrong << "]";
  }
}

// "answer-case: insensitive" judges with letter case folded, nothing else.
TEST_F(FsPuzzleTest, AnswersMayIgnoreLetterCase) {
  tree_.Write("cat/10/puzzle.md",
              "Answer: Open Sesame\nAnswer: Ærø\nAnswer-Case: insensitive\n\nbody\n");
  tree_.Write("cat/11/puzzle.md", "---\nanswers: [Shifty]\nanswer-case: insensitive\n---\nbody\n");
  auto p = puzzle(10);
  // Folding has to reach beyond ASCII: ÆRØ and ærø both match Ærø. The wrong answers below show
  // that it neither trims spaces nor treats ö as ø.
  for (std::string right : {"Open Sesame", "open sesame", "OPEN SESAME", "ærø", "ÆRØ"}) {
    EXPECT_TRUE(p->Answer(right)) << right;
  }
  for (std::string wrong : {"open sesame ", "opensesame", "ærö", ""}) {
    EXPECT_FALSE(p->Answer(wrong)) << "[" << wrong << "]";
  }
  EXPECT_TRUE(puzzle(11)->Answer("sHIFTY"));
  auto compiled = puzzle(11)->Puzzle();
  ASSERT_TRUE(compiled) << compiled.error().Text();
  EXPECT_TRUE(compiled->AnswersIgnoreCase);
  // The record teams receive does not say so.
  EXPECT_EQ(PuzzleJson(*compiled).find("Case"), std::string::npos) << PuzzleJson(*compiled);
}

// A source file named in other letter case is not read, but named.
TEST_F(FsPuzzleTest, SourceInOtherLetterCaseIsNamed) {
  tree_.Write("cat/10/Puzzle.md", "Answer: a\n\nbody\n");
  auto compiled = puzzle(10)->Puzzle();
  ASSERT_FALSE(compiled);
  EXPECT_TRUE(compiled.error().IsNotExist());
  // Only the end of the text is compared because what comes before it is not part of this check.
  // The hint is added to a rebuilt error, which is why the not-exist kind is checked separately
  // above.
  EXPECT_TRUE(compiled.error().Text().ends_with(
      ": no such file or directory; Puzzle.md differs from puzzle.md only in letter case: rename "
      "it puzzle.md"))
      << compiled.error().Text();
}

TEST_F(FsPuzzleTest, MissingOrBrokenSourceFailsEveryOperation) {
  tree_.Mkdir("cat/10");
  tree_.Write("cat/11/puzzle.md", "Title: nope\n\nbody\n");
  LogCapture log;
  // Directory 10 is empty, 11 has a source with an unknown header field, and 12 does not exist.
  for (int64_t points : {10, 11, 12}) {
    auto p = puzzle(points);
    auto compiled = p->Puzzle();
    ASSERT_FALSE(compiled) << points;
    platform::Partial<ReadSeekCloserPtr> r = p->Open("x");
    ASSERT_FALSE(r.status) << points;
    // Puzzle and Open read the source through the same helper, so they have to report the same
    // text, including any hint about the author's mistake.
    EXPECT_EQ(r.status.error().Text(), compiled.error().Text());
    ASSERT_TRUE(r.value);
    EXPECT_EQ(ReadAll(*r.value), "");
    EXPECT_FALSE(p->Answer(""));
  }
  EXPECT_EQ(puzzle(11)->Puzzle().error().Text(),
            "Unknown header field: title (line 1); the header fields are Author, Answer, "
            "Answer-Case, Answer-Per-Team, File, Script, Pattern, Hint, Paid-Hint, Summary and KSA");
  // Failures to read a source are returned to the caller and not logged, even by Answer, which can
  // only say false.
  EXPECT_EQ(log.Text(), "");
}

TEST_F(FsPuzzleTest, ChoosesTheExecutableOnlyWhenTheOwnerMayRunIt) {
  const std::string source = "Answer: from source\n\nbody\n";
  const std::string exe = "echo '{\"Answers\":[\"from mkpuzzle\"]}'\n";
  tree_.Script("cat/1/mkpuzzle", exe, 0755);
  tree_.Script("cat/2/mkpuzzle", exe, 0700);
  // Mode 0655 lets group and others execute but gives the owner only read and write, so the
  // owner-bit test has to reject it.
  tree_.Script("cat/3/mkpuzzle", exe, 0655);
  tree_.Script("cat/4/mkpuzzle", exe, 0644);
  // A directory normally carries the owner's execute bit and the factory does not look at the file
  // type, so this one is taken for a command and fails only when it is started.
  tree_.Mkdir("cat/5/mkpuzzle");
  // Every directory also has a readable source, so the answer that comes back tells which provider
  // was chosen.
  for (int n = 1; n <= 5; ++n) tree_.Write("cat/" + std::to_string(n) + "/puzzle.md", source);

  struct Case {
    int64_t points;
    bool command;
    std::string answer;  // empty: Puzzle() fails
  };
  for (const Case& c : std::vector<Case>{{1, true, "from mkpuzzle"},
                                         {2, true, "from mkpuzzle"},
                                         {3, false, "from source"},
                                         {4, false, "from source"},
                                         {5, true, ""}}) {
    auto p = puzzle(c.points);
    auto* cmd = dynamic_cast<const FsCommandPuzzle*>(p.get());
    ASSERT_EQ(cmd != nullptr, c.command) << c.points;
    if (cmd) {
      EXPECT_EQ(cmd->Command(),
                (tree_.Dir() / "cat" / std::to_string(c.points) / "mkpuzzle").string());
    }
    auto compiled = p->Puzzle();
    if (c.answer.empty()) {
      ASSERT_FALSE(compiled) << c.points;
      EXPECT_EQ(compiled.error().Text(), "start " + cmd->Command() + ": permission denied");
    } else {
      ASSERT_TRUE(compiled) << c.points << ": " << compiled.error().Text();
      EXPECT_EQ(compiled->Answers, Texts({c.answer})) << c.points;
    }
  }
}

TEST_F(FsPuzzleTest, ViewWithoutRealPathsReadsTheSource) {
  tree_.Script("cat/1/mkpuzzle", "echo '{}'\n");
  tree_.Write("cat/1/puzzle.md", "Answer: source\n\nbody\n");
  // The mkpuzzle here is executable, so only this plain wrapper, which cannot tell real paths,
  // leads the factory to read the source.
  platform::ViewPtr plain = std::make_shared<platform::ViewWrapper>(
      platform::NewBasePathFs(platform::NewOsFs(), (tree_.Dir() / "cat/1").string()));
  auto p = NewFsPuzzle(plain);
  EXPECT_EQ(dynamic_cast<const FsCommandPuzzle*>(p.get()), nullptr);
  EXPECT_TRUE(p->Answer("source"));
}

TEST_F(FsPuzzleTest, PointValueNamesTheDirectoryInPlainDecimal) {
  tree_.Write("cat/010/puzzle.md", "Answer: padded\n\nbody\n");
  tree_.Write("cat/-5/puzzle.md", "Answer: negative\n\nbody\n");
  tree_.Write("cat/+7/puzzle.md", "Answer: plus\n\nbody\n");
  // The directory name is the value printed in plain decimal: 10 looks for "10" and not "010", 7
  // for "7" and not "+7", while -5 does find "-5".
  EXPECT_FALSE(puzzle(10)->Puzzle());
  EXPECT_FALSE(puzzle(7)->Puzzle());
  EXPECT_TRUE(puzzle(-5)->Answer("negative"));
}

// Answers to the mkpuzzle protocol; records its working directory.
const char* kMkpuzzle = R"SH(case "$1" in
  "") printf '{"Pre":{"Authors":["Bot"],"AnswerHashes":["bogus"],"Body":"<b>x</b>"},"Answers":["a1","a2"]} and then some text' ;;
  -file) printf 'file [%s] in %s' "$2" "$(pwd)"
         if [ "$2" = broken ]; then exit 2; fi ;;
  -answer)
    case "$2" in
      nl|'two words') echo correct ;;
      blanks) printf '  correct \t\n' ;;
      cap) echo Correct ;;
      more) echo correct and more ;;
      fail) echo correct; exit 1 ;;
      *) echo wrong ;;
    esac ;;
  *) exit 9 ;;
esac
)SH";

TEST_F(FsPuzzleTest, CommandPuzzleSpeaksTheProtocol) {
  tree_.Script("cat/10/mkpuzzle", kMkpuzzle);
  auto p = puzzle(10);
  ASSERT_NE(dynamic_cast<const FsCommandPuzzle*>(p.get()), nullptr);

  auto compiled = p->Puzzle();
  ASSERT_TRUE(compiled) << compiled.error().Text();
  EXPECT_EQ(compiled->Pre.Authors, Texts({"Bot"}));
  EXPECT_EQ(compiled->Pre.Body, "<b>x</b>");
  // The script prints the hash "bogus"; the provider computes the hashes from the answers again,
  // so a printed one is not passed on. The text after the JSON object is ignored.
  EXPECT_EQ(compiled->Pre.AnswerHashes, Texts({Sha256Hex("a1"), Sha256Hex("a2")}));

  const std::string dir = (tree_.Dir() / "cat/10").string();
  // The name looks like an option and contains a space, yet it must reach the script as one
  // argument after -file. The echoed working directory shows that the run took place beside the
  // executable.
  platform::Partial<ReadSeekCloserPtr> file = p->Open("-answer x");
  ASSERT_TRUE(file.status) << file.status.error().Text();
  EXPECT_EQ(ReadAll(*file.value), "file [-answer x] in " + dir);
  // The script prints its line and then exits with 2, so the partial output has to arrive together
  // with the error.
  platform::Partial<ReadSeekCloserPtr> broken = p->Open("broken");
  ASSERT_FALSE(broken.status);
  EXPECT_EQ(broken.status.error().Text(), "exit status 2");
  ASSERT_TRUE(broken.value);
  EXPECT_EQ(ReadAll(*broken.value), "file [broken] in " + dir);

  LogCapture log;
  struct Case {
    std::string answer;
    bool correct;
  };
  // White space around the output is trimmed, but the rest must be exactly "correct" in lower
  // case. "fail" prints the right word and still counts as wrong, because the exit status is
  // checked first.
  for (const Case& c : std::vector<Case>{{"nl", true},
                                         {"two words", true},
                                         {"blanks", true},
                                         {"cap", false},
                                         {"more", false},
                                         {"fail", false},
                                         {"other", false}}) {
    EXPECT_EQ(p->Answer(c.answer), c.correct) << c.answer;
  }
  EXPECT_TRUE(log.Contains("ERROR: checking answer: exit status 1\n")) << log.Text();
  EXPECT_EQ(log.Text().find("ERROR", log.Text().find("ERROR") + 1), std::string::npos)
      << "only the failed run is logged: " << log.Text();
}

TEST_F(FsPuzzleTest, CommandPuzzleOutputIsReadStrictly) {
  struct Case {
    std::string output;
    bool ok;
  };
  int n = 0;
  // Keys match without regard to letter case and whatever follows the first JSON value is not
  // read, but inside that value an unknown field or a wrong type fails the puzzle.
  for (const Case& c : std::vector<Case>{{R"({"answers":["x"]})", true},
                                         {R"({"Answers":["x"]} {"Bogus":1})", true},
                                         {R"({"Answers":["x"],"Bogus":1})", false},
                                         {R"({"Pre":{"Body":1}})", false},
                                         {"", false},
                                         {"not json", false}}) {
    std::string dir = "cat/" + std::to_string(++n);
    tree_.Write(dir + "/out.json", c.output);
    // The relative name out.json is found only because the command runs in its own directory.
    tree_.Script(dir + "/mkpuzzle", "cat out.json\n");
    auto compiled = puzzle(n)->Puzzle();
    EXPECT_EQ(bool(compiled), c.ok) << c.output;
  }
}

// Without the execute bit and without a source file, the author hears about
// the execute bit, from Puzzle() and Open() alike.
TEST_F(FsPuzzleTest, MkpuzzleWithoutExecuteBitAndNoSourceSaysSo) {
  tree_.Script("cat/1/mkpuzzle", "echo '{}'\n", 0644);
  auto p = puzzle(1);
  auto compiled = p->Puzzle();
  ASSERT_FALSE(compiled);
  EXPECT_TRUE(compiled.error().Text().starts_with(
      "mkpuzzle is not executable (chmod +x mkpuzzle), and there is no puzzle.md to read "
      "instead: "))
      << compiled.error().Text();
  EXPECT_EQ(p->Open("x.txt").status.error().Text(), compiled.error().Text());
  // A directory with neither keeps the plain error.
  tree_.Mkdir("cat/2");
  EXPECT_EQ(puzzle(2)->Puzzle().error().Text().find("mkpuzzle"), std::string::npos);
}

TEST_F(FsPuzzleTest, CommandPuzzleFailuresPassTheRunsError) {
  // The output is valid JSON, but the exit status is checked before anything is parsed, so the
  // run's error wins.
  tree_.Script("cat/10/mkpuzzle", "echo '{}'; exit 3\n");
  auto failed = puzzle(10)->Puzzle();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Text(), "exit status 3");

  tree_.Script("cat/11/mkpuzzle", "sleep 30\n");
  // Built directly because the factory fixes the limit at kCommandTimeout, two seconds; 200 ms
  // keeps the test short against a script that sleeps for 30 s.
  FsCommandPuzzle slow(category(), (tree_.Dir() / "cat/11/mkpuzzle").string(), 200ms);
  auto killed = slow.Puzzle();
  ASSERT_FALSE(killed);
  EXPECT_EQ(killed.error().Text(), "stopped after 0.2 s, its time limit");
}

TEST_F(FsPuzzleTest, RelativeTreeRootRunsFromTheServersDirectory) {
  tree_.Script("cat/10/mkpuzzle", kMkpuzzle);
  auto old = std::filesystem::current_path();
  // The tree root is given below as the relative path "tree", so the process has to stand in the
  // directory that holds it while the provider looks up files and runs the script.
  std::filesystem::current_path(tree_.Outside());
  auto p = NewFsPuzzlePoints(
      NewRecursiveBasePathFs(platform::NewBasePathFs(platform::NewOsFs(), "tree"), "cat"), 10);
  auto* cmd = dynamic_cast<const FsCommandPuzzle*>(p.get());
  auto compiled = p->Puzzle();
  platform::Partial<ReadSeekCloserPtr> file = p->Open("f");
  // Restored before any assertion, since a failed ASSERT leaves the test at once and later tests
  // in this process would start in the wrong directory.
  std::filesystem::current_path(old);

  ASSERT_NE(cmd, nullptr);
  // The command path stays relative to the server's directory although the script runs in
  // tree/cat/10. Resolved from there it would point to tree/cat/10/tree/cat/10/mkpuzzle and the
  // start would fail.
  EXPECT_EQ(cmd->Command(), "tree/cat/10/mkpuzzle");
  ASSERT_TRUE(compiled) << compiled.error().Text();
  ASSERT_TRUE(file.status) << file.status.error().Text();
  EXPECT_EQ(ReadAll(*file.value), "file [f] in " + (tree_.Dir() / "cat/10").string());
}

}  // namespace
}  // namespace transpile
