/*
 * Drives a TranspilerProvider over a temporary puzzle tree that the tests rewrite between calls.
 * As the provider compiles on each call, a rewritten source must show in the very next answer,
 * hint, listing or JSON record. Expected JSON is built from the same steps the provider takes:
 * compile, judge, show the verdict, write out. LogCapture checks what an author would see in the
 * log, including that a repeated error is reported once.
 */
#include "veskd/content/transpiler.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "transpile/category.h"
#include "transpile/testtree_test.h"

namespace veskd {
namespace {

// "yes", "no" or the error's text.
std::string said(const Result<bool>& r) { return r ? (*r ? "yes" : "no") : r.error().Text(); }

using platform::testing::LogCapture;
using platform::testing::ReadAll;
using transpile::testing::TempTree;

class TranspilerProviderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The two puzzles use the two header forms, plain lines and a block between "---" marks.
    // Page.html is listed by a File line, which is what lets Open serve it.
    tree_.Write("web/10/puzzle.md",
                "Answer: tag\nFile: page.html\n\nSome <b>bold</b> & more.\n");
    tree_.Write("web/10/page.html", "<html></html>");
    // The quotes keep the answer as text with its leading zeros; the answer test below relies on
    // "42" being wrong.
    tree_.Write("web/20/puzzle.md", "---\nanswers: [\"0042\"]\n---\nSecond.\n");
    provider_ = NewTranspilerProvider(tree_.View());
  }

  TempTree tree_;
  std::shared_ptr<TranspilerProvider> provider_;
};

TEST_F(TranspilerProviderTest, ServesTheCompiledPuzzleAsJson) {
  auto category = transpile::NewFsCategory(tree_.View(), "web");
  auto compiled = category->Puzzle(10);
  ASSERT_TRUE(compiled);
  // With what the packer would say of it: "tag" is found from its digest.
  const DevelVerdict verdict = PackingVerdict(*category, "web", 10, *compiled);
  EXPECT_EQ(verdict.warnings.size(), 1u);
  EXPECT_TRUE(verdict.errors.empty()) << verdict.errors.front();
  // Changes the compiled puzzle, so it must run before the JSON is made, as in the provider.
  ShowVerdict(verdict, *compiled);
  const std::string want = transpile::PuzzleJson(*compiled);
  EXPECT_NE(want.find("\\u003cb\\u003ebold\\u003c/b\\u003e \\u0026amp; more"), std::string::npos)
      << want;

  for (std::string name : {"puzzle.json", ""}) {
    // Taken before the call, so a time from the source files, written earlier in SetUp, would fall
    // below it.
    auto before = platform::Now();
    auto f = provider_->Open("web", 10, name);
    ASSERT_TRUE(f) << f.error().Text();
    EXPECT_GE(f->ModTime, before) << "the time of the call, not of the sources";
    EXPECT_EQ(ReadAll(*f->File), want) << name;
    // The first ReadAll has used up the stream; only a working seek lets the second give the same
    // bytes.
    ASSERT_TRUE(f->File->Seek(0, platform::Whence::kStart));
    EXPECT_EQ(ReadAll(*f->File), want) << "the stream seeks";
    EXPECT_TRUE(f->File->Close());
  }
}

TEST_F(TranspilerProviderTest, OtherNamesGoToThePuzzlesFiles) {
  auto page = provider_->Open("web", 10, "page.html");
  ASSERT_TRUE(page) << page.error().Text();
  EXPECT_FALSE(platform::IsZero(page->ModTime));
  EXPECT_EQ(ReadAll(*page->File), "<html></html>");

  // Only the exact name gives the compiled record: a capital letter or a directory in front makes
  // it an ordinary file name. "puzzle.md" exists but holds the answer, and it is refused because
  // the puzzle does not list it.
  for (std::string name : {"Puzzle.json", "sub/puzzle.json", "puzzle.md"}) {
    auto f = provider_->Open("web", 10, name);
    ASSERT_FALSE(f) << name;
    EXPECT_EQ(f.error().Text(), "Not listed in attachments or scripts: " + name);
  }
}

TEST_F(TranspilerProviderTest, FilesLinkedFromOutsideTheTreeAreRefused) {
  tree_.WriteOutside("teamids.txt", "secret-team-id\n");
  // The error names resolved paths, and the temporary directory may itself be reached through a
  // link, so both expected paths are resolved the same way.
  const auto secret = std::filesystem::canonical(tree_.Outside() / "teamids.txt");
  // The old file has to go first, as create_symlink fails on a name that exists. The puzzle still
  // lists page.html, so the refusal comes from where the link leads and not from the list.
  std::filesystem::remove(tree_.Dir() / "web/10/page.html");
  std::filesystem::create_symlink(secret, tree_.Dir() / "web/10/page.html");
  auto page = provider_->Open("web", 10, "page.html");
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error().Text(), "open web/10/page.html: leads to " + secret.string() +
                                     ", outside the puzzle tree " +
                                     std::filesystem::canonical(tree_.Dir()).string());
}

TEST_F(TranspilerProviderTest, MissingPuzzlesAreErrors) {
  // A missing puzzle, a missing category and two names that are paths; the last two would lead
  // nowhere new but are refused for not being plain names.
  for (auto [cat, points] : std::vector<std::pair<std::string, int64_t>>{
           {"web", 30}, {"nothere", 10}, {"../web", 10}, {"x/../web", 10}}) {
    auto f = provider_->Open(cat, points, "puzzle.json");
    ASSERT_FALSE(f) << cat << " " << points;
    EXPECT_TRUE(f.error().IsNotExist()) << f.error().Text();
  }
}

// Paid hints follow the source at the next call; a puzzle that does not
// compile has none to sell and says why, once in the log.
TEST_F(TranspilerProviderTest, PaidHintsOfTheCompiledPuzzle) {
  using Hints = std::vector<PaidHint>;
  // A puzzle without paid hints gives an empty list, not an error.
  EXPECT_EQ(provider_->PaidHints("web", 10).value(), Hints{});
  tree_.Write("web/10/puzzle.md", "Answer: tag\nPaid-Hint: 4 view the source\n\nBody\n");
  EXPECT_EQ(provider_->PaidHints("web", 10).value(), (Hints{{4, "view the source"}}));
  auto json = provider_->Open("web", 10, "puzzle.json");
  ASSERT_TRUE(json);
  // The record goes to players, so it must not give away the text that has to be paid for.
  EXPECT_EQ(ReadAll(*json->File).find("view the source"), std::string::npos);

  LogCapture log;
  tree_.Write("web/10/puzzle.md", "Answer: tag\nPaid-Hint: many view the source\n\nBody\n");
  for (int i = 0; i < 2; ++i) {
    auto broken = provider_->PaidHints("web", 10);
    ASSERT_FALSE(broken);
    // A listed puzzle that does not compile must stay distinct from a missing one, which gives
    // kNotExist.
    EXPECT_FALSE(broken.error().IsNotExist());
    EXPECT_EQ(broken.error().Text(),
              "line 2: paid-hint cost \"many\" is not a whole number of points (0 or more)");
  }
  // Two calls met the same error, and the second found it already noted.
  EXPECT_EQ(log.Lines().size(), 1u) << log.Text();

  for (auto [cat, points] : std::vector<std::pair<std::string, int64_t>>{
           {"web", 30}, {"nothere", 10}, {"../web", 10}, {"x/../web", 10}}) {
    auto r = provider_->PaidHints(cat, points);
    ASSERT_FALSE(r) << cat << " " << points;
    EXPECT_TRUE(r.error().IsNotExist()) << r.error().Text();
  }
}

TEST_F(TranspilerProviderTest, JudgesAnswersWithoutErrors) {
  struct Case {
    std::string cat;
    int64_t points;
    std::string answer;
    bool correct;
  };
  // The wrong answers differ from the right ones only in case or leading zeros. A missing puzzle
  // or category and a path as category give false, not an error, so the test first asserts that
  // there is a result.
  for (const Case& c : std::vector<Case>{{"web", 10, "tag", true},
                                         {"web", 10, "Tag", false},
                                         {"web", 20, "0042", true},
                                         {"web", 20, "42", false},
                                         {"web", 30, "tag", false},
                                         {"nothere", 10, "tag", false},
                                         // another spelling of the same directory
                                         {"x/../web", 10, "tag", false},
                                         {"./web", 10, "tag", false}}) {
    auto got = provider_->CheckAnswer(c.cat, c.points, c.answer);
    ASSERT_TRUE(got) << c.cat << " " << c.points;
    EXPECT_EQ(*got, c.correct) << c.cat << " " << c.points << " " << c.answer;
  }
}

TEST_F(TranspilerProviderTest, PerTeamAsTheSourceSaysAtEveryCall) {
  tree_.Write("web/30/puzzle.md", "Answer: x-VESKTEAMTOKEN___\nAnswer-Per-Team: yes\n\nThird.\n");
  EXPECT_EQ(said(provider_->PerTeam("web", 30)), "yes");
  EXPECT_EQ(said(provider_->PerTeam("web", 10)), "no");
  // Neither a puzzle that does not exist nor, below, a category name that is a path is an error
  // here; both read as "no".
  EXPECT_EQ(said(provider_->PerTeam("web", 99)), "no");
  EXPECT_EQ(said(provider_->PerTeam("../web", 30)), "no");
  auto json = provider_->Open("web", 30, "puzzle.json");
  ASSERT_TRUE(json) << json.error().Text();
  // The answer differs from team to team, so the record carries no hashes for it.
  EXPECT_NE(ReadAll(*json->File).find("\"AnswerHashes\":null"), std::string::npos);
  EXPECT_TRUE(json->File->Close());

  // A change of the source shows at the next call, and the packer's
  // refusal of an answer without the marker shows in the puzzle.
  tree_.Write("web/30/puzzle.md", "Answer: plain\nAnswer-Per-Team: yes\n\nThird.\n");
  auto category = transpile::NewFsCategory(tree_.View(), "web");
  auto compiled = category->Puzzle(30);
  ASSERT_TRUE(compiled);
  // A missing marker does not stop the compile, so the complaint shows only in the packer's
  // verdict.
  const DevelVerdict verdict = PackingVerdict(*category, "web", 30, *compiled);
  ASSERT_EQ(verdict.errors.size(), 1u);
  EXPECT_NE(verdict.errors[0].find("answer 1 holds no VESKTEAMTOKEN___"), std::string::npos)
      << verdict.errors[0];
  tree_.Write("web/30/puzzle.md", "Answer: plain\n\nThird.\n");
  EXPECT_EQ(said(provider_->PerTeam("web", 30)), "no");
}

TEST_F(TranspilerProviderTest, InventoryFollowsTheTree) {
  // Turns each category into one line such as "web 10 20". Only the lines are sorted, not the
  // points within them, so the order of the points is part of what is tested.
  auto names = [](const std::vector<Category>& cats) {
    std::vector<std::string> out;
    for (const auto& c : cats) {
      std::string line = c.Name;
      for (auto p : c.Puzzles) line += " " + std::to_string(p);
      out.push_back(line);
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  EXPECT_EQ(names(*provider_->Inventory()), std::vector<std::string>{"web 10 20"});
  tree_.Write("web/5/puzzle.md", "Answer: new\n\nNew.\n");
  // An empty directory is enough to be listed; whether its puzzle compiles is not asked here. "web
  // 5 10 20" also shows that points are ordered as numbers: as text, 5 would come last.
  tree_.Mkdir("crypto/100");
  EXPECT_EQ(names(*provider_->Inventory()),
            (std::vector<std::string>{"crypto 100", "web 5 10 20"}));
  provider_->Maintain(std::chrono::seconds(1));  // returns at once
}

TEST(TranspilerProvider, EmptyOrUnlistableTree) {
  TempTree tree;
  LogCapture log;
  EXPECT_TRUE(NewTranspilerProvider(tree.View())->Inventory()->empty());
  // An empty tree is a valid one and leaves no log line, unlike the missing directory below, which
  // gives the same empty list but says why.
  EXPECT_EQ(log.Text(), "");

  auto missing = platform::NewBasePathFs(platform::NewOsFs(), (tree.Dir() / "gone").string());
  EXPECT_TRUE(NewTranspilerProvider(missing)->Inventory()->empty());
  auto lines = log.Lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find("no such file or directory"), std::string::npos) << log.Text();
}

// The good category is dropped along with the failing one: the caller gets an empty list, and the
// log holds just the exit status of the script.
TEST(TranspilerProvider, FailingCategoryEmptiesTheInventory) {
  TempTree tree;
  tree.Mkdir("good/1");
  tree.Script("bad/mkcategory", "exit 1\n");
  LogCapture log;
  EXPECT_TRUE(NewTranspilerProvider(tree.View())->Inventory()->empty());
  EXPECT_EQ(log.Lines(), std::vector<std::string>{"exit status 1"});
}

}  // namespace
}  // namespace veskd
