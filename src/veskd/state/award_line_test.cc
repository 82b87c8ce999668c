#include "veskd/state/award_line.h"

#include <gtest/gtest.h>

namespace veskd {
namespace {

// Whatever the fast reader takes, the general reader reads the same way.
TEST(PlainAwardLine, AgreesWithTheGeneralReader) {
  const std::string_view taken[] = {
      "900 abcd2345 web 10", "-5 t c -10", "+7 t c +3", "007 t c 0010",
      "1 a=b [x]<y> 999999999999999999", "-999999999999999999 t c 1"};
  for (auto line : taken) {
    auto fast = ParsePlainAwardLine(line);
    auto general = award::Parse(line);
    ASSERT_TRUE(fast) << line;
    ASSERT_TRUE(general) << line;
    EXPECT_EQ(fast->When, general->When) << line;
    EXPECT_EQ(fast->TeamID, general->TeamID) << line;
    EXPECT_EQ(fast->Category, general->Category) << line;
    EXPECT_EQ(fast->Points, general->Points) << line;
  }
}

// Anything else is left to the general reader, which may accept it or not.
TEST(PlainAwardLine, LeavesOtherLinesToTheGeneralReader) {
  const std::string_view left[] = {
      "", " 900 t web 10", "900 t web 10 ", "900  t web 10", "900\tt web 10", "900 t web 2x",
      "900 t web 10 extra", "9223372036854775807 t c 1", "1 t c 1234567890123456789",
      "1 t\xc2\xa0 c 1", "1 t caf\xc3\xa9 1", "1 t c", "x t c 1", "- t c 1", "1 t \x01 1"};
  for (auto line : left) EXPECT_FALSE(ParsePlainAwardLine(line)) << line;
}

}  // namespace
}  // namespace veskd
