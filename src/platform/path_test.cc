/*
 * Pins the lexical rules of CleanPath, JoinPath and PathWithin with literal paths, so no file has
 * to exist.
 */
#include "platform/path.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(PathTest, Clean) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "."},           {".", "."},         {"/", "/"},           {"a//b", "a/b"},
      {"a/./b/", "a/b"},   {"a/../b", "b"},    {"../a", "../a"},     {"/../a", "/a"},
      {"a/b/../../..", ".."}, {"/a/b/..", "/a"}, {"..//../x", "../../x"}, {"a/..", "."},
  };
  for (auto [in, want] : cases) EXPECT_EQ(CleanPath(in), want) << in;
}

TEST(PathTest, JoinAndWithin) {
  EXPECT_EQ(JoinPath("root", "/index.html"), "root/index.html");
  // Joining does not confine the result: the ".." cancels "root" and leaves "x", which PathWithin
  // below reports as outside. A caller that needs confinement has to check after joining.
  EXPECT_EQ(JoinPath("root", "../x"), "x");
  EXPECT_EQ(JoinPath("", ""), "");
  EXPECT_TRUE(PathWithin("root", "root"));
  EXPECT_TRUE(PathWithin("root", "root/a"));
  EXPECT_FALSE(PathWithin("root", "rootx/a"));
  EXPECT_FALSE(PathWithin("root", "x"));
  EXPECT_TRUE(PathWithin(".", "a/b"));
  EXPECT_FALSE(PathWithin(".", "../a"));
  EXPECT_FALSE(PathWithin(".", ".."));
  EXPECT_TRUE(PathWithin("/", "/etc"));
}

}  // namespace
}  // namespace platform
