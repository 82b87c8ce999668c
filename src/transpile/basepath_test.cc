/*
 * Checks that nested views confine file operations to the innermost directory, while RealPath is
 * confined only by the lowest layer able to judge. A table runs RealPath over two kinds of root: a
 * base-path view, which does the check itself, and PlainView, which tells no real paths and so
 * leaves the check to the layer directly above it. The fixture then repeats the confinement on a
 * real directory tree, with files placed where an escaping name would find them.
 */
#include "transpile/basepath.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/testing.h"

namespace transpile {
namespace {

namespace stdfs = std::filesystem;

// A view that is neither kind of base-path view.
class PlainView : public platform::ViewWrapper {
 public:
  // Wrapping the OS view is not enough to get real paths: RealPath stays unsupported here, which
  // is what drives the layer above into its own join.
  PlainView() : ViewWrapper(platform::NewOsFs()) {}
};

// tree root -> category -> puzzle, as the compiler nests them.
platform::ViewPtr puzzleView(platform::ViewPtr root, const std::string& cat,
                             const std::string& points) {
  // The inner call makes the category view, which becomes the source of the puzzle view.
  return NewRecursiveBasePathFs(NewRecursiveBasePathFs(std::move(root), cat), points);
}

TEST(RecursiveBasePathFs, RealPath) {
  platform::ViewPtr os = platform::NewOsFs();
  platform::ViewPtr plain = std::make_shared<PlainView>();
  struct Case {
    std::string what;
    platform::ViewPtr view;
    std::string name;
    std::string want;  // empty: refused as "file does not exist"
  };
  // Each layer joins its directory and passes the result down. For "../20/x" the puzzle layer
  // makes "20/x", the category layer "crypto/20/x", and the root accepts it. For
  // "../../../etc/passwd" the root receives "../etc/passwd" and refuses. The "puzzles2" and "dir2"
  // rows would pass a check that compared only leading characters.
  std::vector<Case> cases = {
      {"absolute root", puzzleView(platform::NewBasePathFs(os, "/srv/puzzles"), "crypto", "10"),
       "mkpuzzle", "/srv/puzzles/crypto/10/mkpuzzle"},
      {"relative root", puzzleView(platform::NewBasePathFs(os, "puzzles"), "crypto", "10"),
       "mkpuzzle", "puzzles/crypto/10/mkpuzzle"},
      {"unclean parts", puzzleView(platform::NewBasePathFs(os, "/srv//puzzles/"), "./crypto/", "10"),
       "./bin//mkpuzzle", "/srv/puzzles/crypto/10/bin/mkpuzzle"},
      {"sibling puzzle: only the tree root is tested",
       puzzleView(platform::NewBasePathFs(os, "/srv/puzzles"), "crypto", "10"), "../20/x",
       "/srv/puzzles/crypto/20/x"},
      {"other category", puzzleView(platform::NewBasePathFs(os, "/srv/puzzles"), "crypto", "10"),
       "../../web/10/x", "/srv/puzzles/web/10/x"},
      {"out of the tree", puzzleView(platform::NewBasePathFs(os, "/srv/puzzles"), "crypto", "10"),
       "../../../etc/passwd", ""},
      {"category name climbing out",
       puzzleView(platform::NewBasePathFs(os, "/srv/puzzles"), "../etc", "10"), "x", ""},
      {"sibling of the tree root with a common prefix",
       puzzleView(platform::NewBasePathFs(os, "/srv/puzzles"), "../puzzles2", "10"), "x", ""},
      {"empty name", puzzleView(platform::NewBasePathFs(os, "/srv/puzzles"), "crypto", "10"), "",
       "/srv/puzzles/crypto/10"},
      {"plain view", NewRecursiveBasePathFs(plain, "dir"), "a/b", "dir/a/b"},
      {"plain view, name climbs out", NewRecursiveBasePathFs(plain, "dir"), "../x", ""},
      {"plain view, prefix of a sibling", NewRecursiveBasePathFs(plain, "dir"), "../dir2/x", ""},
      {"plain view, dot holds every relative name", NewRecursiveBasePathFs(plain, "."), "a/../b",
       "b"},
      {"plain view, dot refuses a climb", NewRecursiveBasePathFs(plain, "."), "../b", ""},
      {"nested over plain", puzzleView(plain, "a", "b"), "c", "a/b/c"},
      {"nested over plain, climbing out of the outer layer", puzzleView(plain, "a", "b"),
       "../../x", ""},
  };
  for (const auto& c : cases) {
    // Makes sure the outermost layer is the class under test before its answers are judged.
    auto* view = dynamic_cast<const RecursiveBasePathFs*>(c.view.get());
    ASSERT_NE(view, nullptr) << c.what;
    auto got = view->RealPath(c.name);
    if (c.want.empty()) {
      ASSERT_FALSE(got) << c.what << ": got " << *got;
      EXPECT_TRUE(got.error().IsNotExist()) << c.what;
    } else {
      ASSERT_TRUE(got) << c.what << ": " << got.error().Text();
      EXPECT_EQ(*got, c.want) << c.what;
    }
  }
}

TEST(RecursiveBasePathFs, KeepsItsPathAsGivenAndAnswersForBothViewKinds) {
  platform::ViewPtr root = platform::NewBasePathFs(platform::NewOsFs(), "/srv/puzzles");
  auto cat = NewRecursiveBasePathFs(root, "crypto/");
  EXPECT_EQ(cat->Path(), "crypto/");
  // The source is held as the same pointer, not as a new view of the same place.
  EXPECT_EQ(cat->Source(), root);

  auto viaRecursive = cat->RealPath("mkcategory");
  ASSERT_TRUE(viaRecursive.has_value());
  EXPECT_EQ(*viaRecursive, "/srv/puzzles/crypto/mkcategory");
  auto viaBase = root->RealPath("crypto/mkcategory");
  ASSERT_TRUE(viaBase.has_value());
  EXPECT_EQ(*viaBase, "/srv/puzzles/crypto/mkcategory");
  EXPECT_TRUE(PlainView().RealPath("x").error().IsUnsupported());
}

class RecursiveBasePathFsFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // "100" begins with "10", so a careless prefix test on the puzzle's directory would let it
    // through.
    for (const char* d : {"tree/crypto/10", "tree/crypto/20", "tree/crypto/100"}) {
      stdfs::create_directories(dir_ / d);
    }
    std::ofstream(dir_ / "secret") << "outside";
    std::ofstream(dir_ / "tree/crypto/10/x") << "ten";
    std::ofstream(dir_ / "tree/crypto/20/x") << "twenty";
    std::ofstream(dir_ / "tree/crypto/100/x") << "hundred";
    puzzle_ = puzzleView(platform::NewBasePathFs(platform::NewOsFs(), (dir_ / "tree").string()),
                         "crypto", "10");
  }

  platform::testing::TempDir tmp_;
  // Built from tmp_, which therefore has to be declared before it.
  const stdfs::path dir_{tmp_.Path()};
  platform::ViewPtr puzzle_;
};

TEST_F(RecursiveBasePathFsFiles, OperationsStayInsideTheirDirectory) {
  auto inside = platform::ReadFile(*puzzle_, "x");
  ASSERT_TRUE(inside) << inside.error().Text();
  EXPECT_EQ(*inside, "ten");
  auto again = platform::ReadFile(*puzzle_, "sub/../x");
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, "ten");

  // These names lead to files that exist, so a failure comes from the confinement and not from a
  // missing file. A leading slash does not help: the climb is refused, not stopped at the view's
  // root.
  for (std::string name : {"../20/x", "../100/x", "../../../secret", "/../../../secret"}) {
    auto f = puzzle_->Open(name);
    ASSERT_FALSE(f) << name;
    EXPECT_TRUE(f.error().IsNotExist()) << name << ": " << f.error().Text();
    EXPECT_FALSE(puzzle_->Stat(name)) << name;
  }
  // An absolute name is taken inside the view, not from the disk's root.
  EXPECT_FALSE(puzzle_->Stat((dir_ / "secret").string()));

  ASSERT_TRUE(platform::WriteFile(*puzzle_, "new", "made"));
  EXPECT_TRUE(stdfs::exists(dir_ / "tree/crypto/10/new"));
  // If it escaped, the file would land in the category directory; the next check looks there on
  // the disk itself.
  EXPECT_FALSE(platform::WriteFile(*puzzle_, "../new", "made"));
  EXPECT_FALSE(stdfs::exists(dir_ / "tree/crypto/new"));
}

TEST_F(RecursiveBasePathFsFiles, ListsItsOwnDirectory) {
  auto cat = NewRecursiveBasePathFs(
      platform::NewBasePathFs(platform::NewOsFs(), (dir_ / "tree").string()), "crypto");
  auto entries = platform::ReadDir(*cat, ".");
  ASSERT_TRUE(entries) << entries.error().Text();
  std::vector<std::string> names;
  for (const auto& e : *entries) names.push_back(e.name);
  // The order is that of text, not of numbers, so "100" comes before "20".
  EXPECT_EQ(names, (std::vector<std::string>{"10", "100", "20"}));
}

}  // namespace
}  // namespace transpile
