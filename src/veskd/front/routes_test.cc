/*
 * Checks the route table from three sides: the labels RouteLabel gives for sample paths, the
 * uniqueness of patterns and labels, and the agreement of the README's table with Routes(). The
 * README is read when the test runs, from VESKD_SOURCE_DIR, so the source tree has to be there
 * then.
 */
#include "veskd/front/routes.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace veskd {
namespace {

// Many cases turn on exact against subtree patterns: "/content" lacks the final slash and so falls
// to "/", while "/ctf" under the base "/ctf" leaves an empty rest that not even "/" matches.
TEST(RoutesTest, LabelsFollowTheRouter) {
  const struct {
    const char* base;
    const char* path;
    const char* label;
  } cases[] = {
      {"", "/", "theme"},          {"", "/js/app.js", "theme"},
      {"", "/state", "state"},     {"", "/state/x", "theme"},
      {"", "/answer", "answer"},   {"", "/register", "register"},
      {"", "/schedule", "schedule"}, {"", "/content/a/1/", "content"},
      {"", "/content", "theme"},   {"/ctf", "/ctf/answer", "answer"},
      {"/ctf", "/ctf", "other"},   {"/ctf", "/answer", "other"},
      {"/ctf", "/ctfx/state", "other"}, {"/ctf", "/ctf/content/x", "content"},
      {"", "/ctftime.json", "ctftime"}, {"/ctf", "/ctf/ctftime.json/x", "theme"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RouteLabel(c.base, c.path), c.label) << c.base << " " << c.path;
  }
}

TEST(RoutesTest, EachRouteHasALabelOfItsOwn) {
  std::set<std::string_view> patterns, labels;
  for (const Route& route : Routes()) {
    EXPECT_TRUE(patterns.insert(route.pattern).second) << route.pattern;
    EXPECT_TRUE(labels.insert(route.label).second) << route.label;
    // RouteLabel answers "other" when nothing matches, so a route with that label could not be
    // told from a miss.
    EXPECT_NE(route.label, "other") << route.pattern;
    ASSERT_NE(route.handler, nullptr) << route.pattern;
  }
}

// The README's route table lists the routes in the table's order, each with
// its metrics label and whether it needs a registered team.
TEST(RoutesTest, TheReadmeListsTheTable) {
  std::ifstream readme(std::string(VESKD_SOURCE_DIR) + "/README.md");
  ASSERT_TRUE(readme) << "README.md not found";
  std::vector<std::vector<std::string>> rows;
  bool inRoutes = false;
  for (std::string line; std::getline(readme, line);) {
    // A "### " subheading does not start with "## ", so it leaves the section open.
    if (line.starts_with("## ")) inRoutes = line == "## Routes";
    if (!inRoutes || !line.starts_with("| `")) continue;
    std::vector<std::string> cells;
    // Dropping the leading "|" makes cell 0 the pattern, cell 2 the team column and cell 3 the
    // label.
    std::stringstream in(line.substr(1));
    for (std::string cell; std::getline(in, cell, '|');) {
      const size_t first = cell.find_first_not_of(' ');
      const size_t last = cell.find_last_not_of(' ');
      cells.push_back(first == std::string::npos ? "" : cell.substr(first, last - first + 1));
    }
    rows.push_back(std::move(cells));
  }
  const auto routes = Routes();
  ASSERT_EQ(rows.size(), routes.size());
  for (size_t i = 0; i < routes.size(); ++i) {
    const Route& route = routes[i];
    ASSERT_GE(rows[i].size(), 4u) << rows[i][0];
    EXPECT_TRUE(rows[i][0].starts_with("`" + std::string(route.pattern))) << rows[i][0];
    EXPECT_EQ(rows[i][2], route.needsTeam ? "yes" : "") << rows[i][0];
    EXPECT_EQ(rows[i][3], "`" + std::string(route.label) + "`") << rows[i][0];
  }
}

}  // namespace
}  // namespace veskd
