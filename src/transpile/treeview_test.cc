#include "transpile/treeview.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/testing.h"
#include "transpile/category.h"
#include "transpile/testtree_test.h"

namespace transpile {
namespace {

namespace stdfs = std::filesystem;
using platform::testing::ReadAll;
using testing::TempTree;

// Links inside the tree are followed; a link whose target, all links
// resolved, lies outside is refused with the path it leads to.
TEST(TreeView, OpensOnlyFilesWhoseRealPathIsInTheTree) {
  TempTree t;
  t.Write("cat/1/notes.txt", "inside");
  t.Write("shared/common.txt", "shared");
  t.WriteOutside("secret.txt", "outside");
  t.WriteOutside("elsewhere/puzzle.md", "Answer: x\n\nOutside.\n");
  t.Mkdir("cat/2");
  const stdfs::path secret = stdfs::canonical(t.Outside() / "secret.txt");
  stdfs::create_symlink("../../shared/common.txt", t.Dir() / "cat/1/common.txt");
  stdfs::create_symlink(secret, t.Dir() / "cat/1/absolute.txt");
  stdfs::create_symlink("../../../secret.txt", t.Dir() / "cat/1/relative.txt");
  // A link to a link inside the tree that leads out.
  stdfs::create_symlink("relative.txt", t.Dir() / "cat/1/chained.txt");
  stdfs::create_symlink(t.Outside() / "elsewhere", t.Dir() / "cat/3");
  stdfs::create_symlink(t.Outside(), t.Dir() / "cat/2/up");
  const std::string out = ", outside the puzzle tree " + stdfs::canonical(t.Dir()).string();

  struct Case {
    std::string name;
    std::string content;  // when it opens
    std::string error;    // when it does not
  };
  const std::vector<Case> cases = {
      {"cat/1/notes.txt", "inside", ""},
      {"cat/1/common.txt", "shared", ""},
      {"cat/1/absolute.txt", "", "open cat/1/absolute.txt: leads to " + secret.string() + out},
      {"cat/1/relative.txt", "", "open cat/1/relative.txt: leads to " + secret.string() + out},
      {"cat/1/chained.txt", "", "open cat/1/chained.txt: leads to " + secret.string() + out},
      {"cat/2/up/secret.txt", "", "open cat/2/up/secret.txt: leads to " + secret.string() + out},
      {"cat/3/puzzle.md", "",
       "open cat/3/puzzle.md: leads to " +
           stdfs::canonical(t.Outside() / "elsewhere/puzzle.md").string() + out},
      {"cat/1/missing.txt", "", "open " + (t.Dir() / "cat/1/missing.txt").string() +
                                    ": no such file or directory"},
  };
  const platform::ViewPtr view = NewTreeView(t.View());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto f = view->Open(c.name);
    if (c.error.empty()) {
      ASSERT_TRUE(f) << f.error().Text();
      EXPECT_EQ(ReadAll(**f), c.content);
    } else {
      ASSERT_FALSE(f);
      EXPECT_EQ(f.error().Text(), c.error);
    }
  }

  // The puzzle reader and the puzzles' files go through the same check.
  auto category = NewFsCategory(view, "cat");
  auto linkedPuzzle = category->Puzzle(3);
  ASSERT_FALSE(linkedPuzzle);
  EXPECT_NE(linkedPuzzle.error().Text().find("outside the puzzle tree"), std::string::npos)
      << linkedPuzzle.error().Text();
}

}  // namespace
}  // namespace transpile
