/*
 * Checks the judgement of single IDs and of whole lists against tables of expected texts. The list
 * cases go through both TeamIDListProblems and TeamIDLineMessage, so they fix the line numbers and
 * the log wording together.
 */
#include "veskd/state/team_ids.h"

#include <gtest/gtest.h>

namespace veskd {
namespace {

TEST(TeamIDProblemTest, NamesWhatMakesAnIDUnusable) {
  const struct {
    // A view rather than a C string, so that the row with a NUL can give its length, 6, and keep
    // the "1" after it.
    std::string_view id;
    const char* want;  // null: usable
  } cases[] = {
      {"abcd2345", nullptr},
      {"caf\xc3\xa9-\xe4\xb8\xad", nullptr},
      {"a=b.c_d", nullptr},
      {"team 1", "holds white space"},
      {"team1 ", "holds white space"},
      {"\tteam1", "holds white space"},
      {"team\xc2\xa0" "1", "holds white space"},       // no-break space
      {"team\xe2\x80\x83" "1", "holds white space"},   // em space
      {"team\r1", "holds white space"},
      {std::string_view("team\0" "1", 6), "holds a control character"},
      {"team\x1b" "1", "holds a control character"},
      {"team\x7f", "holds a control character"},
      {"team\xc2\x9b", "holds a control character"},
      {"team\xff", "is not valid UTF-8"},
      {"team\xc3", "is not valid UTF-8"},
      {"a/b", R"(holds "/")"},
      {".", R"(is "." or "..")"},
      {"..", R"(is "." or "..")"},
      {"", "is empty"},
  };
  for (const auto& c : cases) {
    const auto got = TeamIDProblem(c.id);
    if (c.want) {
      EXPECT_EQ(got, std::optional<std::string>(c.want)) << c.id;
    } else {
      EXPECT_EQ(got, std::nullopt) << c.id;
    }
  }
}

TEST(TeamIDListProblemsTest, ReportsEachUnusableLineByNumber) {
  auto lines = [](std::string_view list) {
    std::vector<std::string> out;
    for (const auto& p : TeamIDListProblems(list)) out.push_back(TeamIDLineMessage(p));
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(lines(""), V{});
  EXPECT_EQ(lines("a\nb\n"), V{});
  // A carriage return before a line feed, or at the end, is not the ID's.
  EXPECT_EQ(lines("a\r\nb\r"), V{});
  EXPECT_EQ(lines("good\nbad one\n\nx/y\r\nlast\t"),
            (V{"teamids.txt line 2: team ID holds white space; it cannot be registered",
               "teamids.txt line 3: team ID is empty; it cannot be registered",
               R"(teamids.txt line 4: team ID holds "/"; it cannot be registered)",
               "teamids.txt line 5: team ID holds white space; it cannot be registered"}));
  // An over-long line ends the reading, as it ends the registry's.
  const std::string longLine(65536, 'x');
  EXPECT_EQ(lines("a b\n" + std::string(65535, 'x') + "\n" + longLine + "\nc d\n"),
            (V{"teamids.txt line 1: team ID holds white space; it cannot be registered",
               "teamids.txt line 3: longer than 65,535 bytes; no ID from it on can be "
               "registered"}));
}

}  // namespace
}  // namespace veskd
