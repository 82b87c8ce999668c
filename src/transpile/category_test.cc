/*
 * Exercises both kinds of category against real directory trees and small shell scripts written
 * for each test. Most tests build a tree, obtain a category through NewFsCategory or the whole
 * list through FsInventory, and compare values, error texts and captured log lines. Where it
 * matters whether an executable ran, the scripts leave marker or call files beside themselves, or
 * a recording Env takes the place of real processes. The JSON list parser is also tested directly,
 * without a tree.
 */
#include "transpile/category.h"

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "transpile/testtree_test.h"

namespace transpile {
namespace {

using platform::testing::LogCapture;
using platform::testing::ReadAll;
using testing::TempTree;
using Values = std::vector<int64_t>;
using Texts = std::vector<std::string>;

class CategoryTest : public ::testing::Test {
 protected:
  // GoogleTest makes a new fixture object for each test, so each one starts with its own TempTree.
  TempTree tree_;
};

TEST_F(CategoryTest, DirectoryCategoryListsNumericDirectoriesInNameOrder) {
  for (const char* d : {"cat/2", "cat/10", "cat/1", "cat/notes", "cat/010", "cat/+5",
                        "cat/99999999999999999999", "cat/-3"}) {
    tree_.Mkdir(d);
  }
  // A plain file with a numeric name is passed over before its name is parsed, so it leaves no log
  // line. The same holds for the symbolic link made next, although it points to a directory.
  tree_.Write("cat/30", "a file, not a puzzle");
  std::filesystem::create_directory_symlink(tree_.Dir() / "cat/2", tree_.Dir() / "cat/40");
  LogCapture log;
  auto values = NewFsCategory(tree_.View(), "cat")->Inventory();
  ASSERT_TRUE(values) << values.error().Text();
  // Names sort by character: "+5", "-3", "010", "1", "10", "2". Both "010" and "10" yield 10, and
  // the duplicate is kept.
  EXPECT_EQ(*values, Values({5, -3, 10, 1, 10, 2}));
  // The 20-digit name is too large for 64 bits, so it is logged in the same way as a name that is
  // no number.
  EXPECT_EQ(log.Lines(), Texts({"Skipping non-numeric directory 99999999999999999999",
                                 "Skipping non-numeric directory notes"}));
}

TEST_F(CategoryTest, InventoryTakesDirectoriesAtTheTopAndSortsTheirValues) {
  for (const char* d : {"crypto/2", "crypto/10", "crypto/1", ".hidden/7", "empty"}) tree_.Mkdir(d);
  tree_.Write("README", "not a category");
  std::filesystem::create_directory_symlink(tree_.Dir() / "crypto", tree_.Dir() / "linked");
  LogCapture log;
  auto inv = FsInventory(tree_.View());
  ASSERT_TRUE(inv) << inv.error().Text();
  // A hidden directory counts as a category, and one without puzzles keeps its entry with an empty
  // list. The file and the linked directory are left out.
  EXPECT_EQ(*inv, (Inventory{{".hidden", {7}}, {"crypto", {1, 2, 10}}, {"empty", {}}}));
  EXPECT_EQ(log.Text(), "");
}

TEST_F(CategoryTest, InventoryOfEmptyAndUnlistableTrees) {
  LogCapture log;
  auto empty = FsInventory(tree_.View());
  ASSERT_TRUE(empty) << empty.error().Text();
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(log.Text(), "");

  // Making a view of a directory that does not exist raises no error; the failure appears when the
  // tree is listed, and is both logged and returned.
  auto missing =
      FsInventory(platform::NewBasePathFs(platform::NewOsFs(), (tree_.Dir() / "nope").string()));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(log.Contains(missing.error().Text() + "\n")) << log.Text();
}

TEST_F(CategoryTest, OneFailingCategoryFailsTheWholeInventory) {
  tree_.Mkdir("a/1");
  // This script exits successfully, so the failure comes from parsing: 1.5 is not an integer.
  tree_.Script("b/mkcategory", "echo '[1.5]'\n");
  // The script would create a marker file next to itself if it ran. The check relies on categories
  // being visited in name order: a, b, then c.
  tree_.Script("c/mkcategory", "touch \"$0.ran\"; echo '[1]'\n");
  LogCapture log;
  auto inv = FsInventory(tree_.View());
  ASSERT_FALSE(inv);
  EXPECT_FALSE(std::filesystem::exists(tree_.Dir() / "c/mkcategory.ran"))
      << "categories after the failing one are not visited";
  EXPECT_EQ(log.Text(), "");
}

TEST_F(CategoryTest, DirectoryCategoryCompilesItsPuzzles) {
  tree_.Write("cat/10/puzzle.md", "Answer: ten\nFile: f.txt\n\nbody\n");
  tree_.Write("cat/10/f.txt", "file of ten");
  // Puzzle 10 must come from "10". If "010" were read instead, "padded" would be accepted as an
  // answer below.
  tree_.Write("cat/010/puzzle.md", "Answer: padded\n\nbody\n");
  // The answer check compiles the puzzle, so an mkpuzzle runs with no arguments.
  tree_.Script("cat/20/mkpuzzle",
               "echo \"[$*]\" >> \"$0.calls\"\necho '{\"Answers\":[\"twenty\"]}'\n");
  // Without the execute bit this file is ignored and puzzle 30 is compiled from its puzzle.md.
  tree_.Write("cat/30/mkpuzzle", "not executable");
  tree_.Write("cat/30/puzzle.md", "Answer: thirty\n\nbody\n");
  auto cat = NewFsCategory(tree_.View(), "cat");
  ASSERT_NE(dynamic_cast<const FsCategory*>(cat.get()), nullptr);

  auto p = cat->Puzzle(10);
  ASSERT_TRUE(p) << p.error().Text();
  EXPECT_EQ(p->Answers, Texts({"ten"}));
  platform::Partial<ReadSeekCloserPtr> f = cat->Open(10, "f.txt");
  ASSERT_TRUE(f.status) << f.status.error().Text();
  EXPECT_EQ(ReadAll(*f.value), "file of ten");
  // The source file exists in the directory but is not listed as an attachment or script, so it
  // cannot be opened.
  EXPECT_FALSE(cat->Open(10, "puzzle.md").status);

  LogCapture log;
  EXPECT_TRUE(cat->Answer(10, "ten"));
  EXPECT_FALSE(cat->Answer(10, "Ten"));
  EXPECT_FALSE(cat->Answer(10, "padded"));
  EXPECT_TRUE(cat->Answer(20, "twenty"));
  // Answers from a directory category are not trimmed, so a trailing space makes this one wrong.
  EXPECT_FALSE(cat->Answer(20, "twenty "));
  EXPECT_TRUE(cat->Answer(30, "thirty"));
  // There is no puzzle 40. The failed compile counts as a wrong answer, even for an empty text,
  // and logs nothing.
  EXPECT_FALSE(cat->Answer(40, ""));
  EXPECT_EQ(log.Text(), "");
  auto calls = platform::ReadFile(*platform::NewOsFs(), (tree_.Dir() / "cat/20/mkpuzzle.calls").string());
  ASSERT_TRUE(calls);
  // Two answer checks for puzzle 20 give two runs, each with an empty argument list; a run with
  // "-answer" would show its arguments between the brackets.
  EXPECT_EQ(*calls, "[]\n[]\n");
}

// Answers to the mkcategory protocol; prints its working directory for files.
const char* kMkcategory = R"SH(case "$1" in
  inventory) cat "$(dirname "$0")/inventory.json" ;;
  puzzle) printf '{"Answers":["ans %s"],"Extra":{"ignored":[1,2]},"Pre":{"Body":"<p>%s</p>"}}\n' "$2" "$2" ;;
  file) printf 'file %s [%s] in %s' "$2" "$3" "$(pwd)"
        if [ "$3" = broken ]; then exit 4; fi ;;
  answer)
    case "$3" in
      "ans $2"|'spaced') printf ' correct\n\n' ;;
      cap) echo Correct ;;
      fail) echo correct; exit 1 ;;
      *) echo wrong ;;
    esac ;;
  *) exit 9 ;;
esac
)SH";

TEST_F(CategoryTest, CommandCategorySpeaksTheProtocol) {
  tree_.Script("gen/mkcategory", kMkcategory);
  tree_.Write("gen/inventory.json", " [30, 10, -20]\n");
  auto cat = NewFsCategory(tree_.View(), "gen");
  auto* cmd = dynamic_cast<const FsCommandCategory*>(cat.get());
  ASSERT_NE(cmd, nullptr);
  // The command is the resolved path of the script, not its name within the view.
  EXPECT_EQ(cmd->Command(), (tree_.Dir() / "gen/mkcategory").string());

  auto values = cat->Inventory();
  ASSERT_TRUE(values) << values.error().Text();
  // The category itself keeps the printed order; the sorting seen in the next check is done by
  // FsInventory.
  EXPECT_EQ(*values, Values({30, 10, -20}));
  auto inv = FsInventory(tree_.View());
  ASSERT_TRUE(inv) << inv.error().Text();
  EXPECT_EQ(*inv, (Inventory{{"gen", {-20, 10, 30}}}));

  auto p = cat->Puzzle(-20);
  ASSERT_TRUE(p) << p.error().Text();
  EXPECT_EQ(p->Answers, Texts({"ans -20"}));
  // The script prints no hashes; they are computed from the answers after its output is read.
  EXPECT_EQ(p->Pre.AnswerHashes, Texts({Sha256Hex("ans -20")}));
  EXPECT_EQ(p->Pre.Body, "<p>-20</p>");

  // No change of directory: the executable runs where the server runs.
  const std::string cwd = std::filesystem::current_path().string();
  // The name with a space arrives as a single argument, since arguments are passed as a list and
  // not joined into a shell line.
  platform::Partial<ReadSeekCloserPtr> f = cat->Open(10, "a b");
  ASSERT_TRUE(f.status) << f.status.error().Text();
  EXPECT_EQ(ReadAll(*f.value), "file 10 [a b] in " + cwd);
  platform::Partial<ReadSeekCloserPtr> broken = cat->Open(10, "broken");
  ASSERT_FALSE(broken.status);
  EXPECT_EQ(broken.status.error().Text(), "exit status 4");
  // The script prints before it exits with 4, and that output still comes back beside the error.
  EXPECT_EQ(ReadAll(*broken.value), "file 10 [broken] in " + cwd);

  LogCapture log;
  // The script surrounds "correct" with a space and blank lines, which are trimmed before the
  // comparison.
  EXPECT_TRUE(cat->Answer(10, "ans 10"));
  EXPECT_TRUE(cat->Answer(30, "spaced"));
  EXPECT_FALSE(cat->Answer(10, "ans 30"));
  // Only outer white space is forgiven: "Correct" with a capital is a wrong answer.
  EXPECT_FALSE(cat->Answer(10, "cap"));
  // The script prints "correct" but exits with 1, and the exit status decides.
  EXPECT_FALSE(cat->Answer(10, "fail"));
  EXPECT_TRUE(log.Contains(" ERROR: Answering 10 points: exit status 1\n")) << log.Text();
}

// Every executable of the tree is started through the environment the
// compiler was handed: here one that records the runs and starts nothing.
TEST_F(CategoryTest, ExecutablesRunThroughTheGivenEnv) {
  struct Recorder : platform::EnvWrapper {
    Recorder() : EnvWrapper(platform::Env::Default()) {}
    platform::Partial<std::string> Run(const std::vector<std::string>& argv,
                                       const platform::RunOptions& options) override {
      runs.push_back(argv);
      dirs.push_back(options.dir);
      // A lone path is an mkpuzzle asked for its JSON. Longer argument lists come from the
      // category executable, whose first argument names the operation.
      if (argv.size() == 1) return {R"({"Answers":["y"]})", {}};
      return {argv[1] == "inventory" ? "[7]" : "correct", {}};
    }
    std::vector<Texts> runs;
    Texts dirs;
  } env;
  // Both scripts need the execute bit to be chosen, but would fail if they were really started, so
  // the successes below must come from the recorder.
  tree_.Script("gen/mkcategory", "exit 1\n");
  tree_.Script("dir/5/mkpuzzle", "exit 1\n");
  const std::string gen = (tree_.Dir() / "gen/mkcategory").string();
  const std::string five = (tree_.Dir() / "dir/5").string();

  auto inv = FsInventory(tree_.View(), &env);
  ASSERT_TRUE(inv) << inv.error().Text();
  EXPECT_EQ(inv->at("gen"), Values({7}));
  EXPECT_TRUE(NewFsCategory(tree_.View(), "gen", &env)->Answer(7, "x"));
  EXPECT_TRUE(NewFsCategory(tree_.View(), "dir", &env)->Answer(5, "y"));
  // Listing "dir" starts nothing, because its values come from directory names. Its answer check
  // runs mkpuzzle without arguments and compares the printed answers.
  EXPECT_EQ(env.runs, (std::vector<Texts>{{gen, "inventory"},
                                          {gen, "answer", "7", "x"},
                                          {five + "/mkpuzzle"}}));
  // The category executable gets an empty directory, which keeps the server's own; mkpuzzle runs
  // in its puzzle directory.
  EXPECT_EQ(env.dirs, Texts({"", "", five}));
}

TEST_F(CategoryTest, CommandCategoryPuzzleIsReadLeniently) {
  struct Case {
    std::string output;
    bool ok;
  };
  int n = 0;
  // Unknown fields and a lower-case key are accepted. Text after the object, a string in place of
  // the answer list and empty output are refused even in lenient mode.
  for (const Case& c : std::vector<Case>{{R"({"Answers":["x"],"Bogus":{"a":[1]}})", true},
                                         {" {\"answers\":[\"x\"]}\n", true},
                                         {R"({"Answers":["x"]} trailing)", false},
                                         {R"({"Answers":"x"})", false},
                                         {"", false}}) {
    // Each case gets a directory of its own, c1 to c5, so no script prints the output of another
    // case.
    std::string dir = "c" + std::to_string(++n);
    tree_.Write(dir + "/out.json", c.output);
    tree_.Script(dir + "/mkcategory", "cat \"$(dirname \"$0\")/out.json\"\n");
    EXPECT_EQ(bool(NewFsCategory(tree_.View(), dir)->Puzzle(1)), c.ok) << c.output;
  }
}

TEST(ParseInventoryJson, AcceptsOnlyListsOfSigned64BitIntegers) {
  struct Case {
    std::string text;
    bool ok;
    Values want;
  };
  // The limits of int64_t are accepted and one above the maximum is refused. 1e2 is refused
  // although it equals 100, because the notation makes it a floating-point number.
  for (const Case& c : std::vector<Case>{
           {"[30, 10, 20]", true, {30, 10, 20}},
           {" \n[1]\t\n", true, {1}},
           {"null", true, {}},
           {"[]", true, {}},
           {"[-9223372036854775808, 9223372036854775807]", true,
            {INT64_MIN, INT64_MAX}},
           {"[9223372036854775808]", false, {}},
           {"[1.5]", false, {}},
           {"[1e2]", false, {}},
           {"[\"1\"]", false, {}},
           {"[null]", false, {}},
           {"{}", false, {}},
           {"5", false, {}},
           {"[1] [2]", false, {}},
           {"", false, {}},
       }) {
    auto got = ParseInventoryJson(c.text);
    // Stops at a mismatch, so the value below is not read from a failed result.
    ASSERT_EQ(bool(got), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(*got, c.want) << c.text;
    }
  }
}

// About 200 KB of nested brackets, as a category executable might print by
// mistake: refused before a value is built, and the error text is short.
TEST(ParseInventoryJson, RefusesDeepNesting) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  auto got = ParseInventoryJson(deep);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Text(), "Reading inventory: JSON nested deeper than 64 levels");
  // Nesting within the bound still gets its own error, with the value shown.
  auto shallow = ParseInventoryJson("[[1]]");
  ASSERT_FALSE(shallow);
  // The error shows the offending element, [1], and not the whole list.
  EXPECT_EQ(shallow.error().Text(), "Reading inventory: [1] is not a point value");
}

TEST_F(CategoryTest, CommandCategoryFailuresComeBackAsErrors) {
  // The output is a valid list, so the error can come only from the exit status.
  tree_.Script("gen/mkcategory", "echo '[1]'; exit 2\n");
  auto cat = NewFsCategory(tree_.View(), "gen");
  auto values = cat->Inventory();
  ASSERT_FALSE(values);
  EXPECT_EQ(values.error().Text(), "exit status 2");
  auto p = cat->Puzzle(1);
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().Text(), "exit status 2");

  // Without the owner-execute bit the puzzle directories are read instead.
  tree_.Script("plain/mkcategory", "echo '[99]'\n", 0655);
  tree_.Mkdir("plain/5");
  // Mode 0655 lets group and others execute the file but not its owner, and the owner's bit is the
  // one tested.
  auto plain = NewFsCategory(tree_.View(), "plain");
  ASSERT_NE(dynamic_cast<const FsCategory*>(plain.get()), nullptr);
  // Running the script would have given 99; 5 is the name of the puzzle directory.
  EXPECT_EQ(plain->Inventory().value(), Values({5}));
}

TEST_F(CategoryTest, CategoryNamesCannotReachOutOfTheTree) {
  // A category name comes from the client; outside the tree nothing is read or run.
  std::filesystem::create_directories(tree_.Outside() / "secret/10");
  // The puzzle lists its own source as a file, so if it were reached, the answer check, the
  // compile and the open below would all succeed.
  tree_.WriteOutside("secret/10/puzzle.md", "Answer: leak\nFile: puzzle.md\n\nbody\n");
  // This script calls any answer correct and leaves a marker, so reaching it would show in the
  // result and on disk.
  tree_.WriteOutside("evil/mkcategory", "#!/bin/sh\ntouch \"$0.ran\"\necho correct\n");
  std::filesystem::permissions(tree_.Outside() / "evil/mkcategory",
                               std::filesystem::perms::owner_all);
  LogCapture log;
  // The names climb directly, climb after first stepping down, and climb from a leading slash.
  for (std::string name : {"../secret", "../evil", "x/../../secret", "/../secret"}) {
    auto cat = NewFsCategory(tree_.View(), name);
    // No executable is found under such a name, so the directory kind is chosen, and its reads
    // then fail.
    EXPECT_NE(dynamic_cast<const FsCategory*>(cat.get()), nullptr) << name;
    EXPECT_FALSE(cat->Answer(10, "leak")) << name;
    EXPECT_FALSE(cat->Answer(10, "x")) << name;
    EXPECT_FALSE(cat->Puzzle(10)) << name;
    EXPECT_FALSE(cat->Open(10, "puzzle.md").status) << name;
    EXPECT_FALSE(cat->Inventory()) << name;
  }
  EXPECT_FALSE(std::filesystem::exists(tree_.Outside() / "evil/mkcategory.ran"));
}

}  // namespace
}  // namespace transpile
