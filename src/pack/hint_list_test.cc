/*
 * Runs texts with awkward bytes through FormatHintLine and ParseHintLine and expects them back
 * unchanged, then feeds the parser lines it must refuse. The round trip cuts off the final line
 * feed itself, as a line reader would.
 */
#include "pack/hint_list.h"

#include <gtest/gtest.h>

#include <string>

namespace pack {
namespace {

// Every text comes back as it went in, and its line is one line: the only
// line feed is the last byte.
TEST(HintList, TextsOfAnyBytesRoundTripAsOneLine) {
  // The explicit length of 10 keeps the bytes after the NUL; a plain literal would end there.
  const std::string texts[] = {
      "Look at the low bits",
      "two\nlines\n",
      "a literal \\n is not a line feed",
      "ends in a backslash\\",
      "\\\\n",
      "carriage\r\nreturn\r",
      std::string("nul \0 byte", 10),
      "  leading and trailing blanks  ",
      "\xff\xfe not UTF-8, and ünïcode",
  };
  for (const std::string& text : texts) {
    const transpile::PaidHint hint{42, text};
    const std::string line = FormatHintLine(-7, hint);
    ASSERT_EQ(line.find_first_of("\r\n"), line.size() - 1) << line;
    auto back = ParseHintLine(std::string_view(line).substr(0, line.size() - 1));
    ASSERT_TRUE(back) << line << ": " << back.error().Text();
    EXPECT_EQ(*back, (HintLine{-7, hint})) << line;
  }
  EXPECT_EQ(FormatHintLine(10, {0, "a\\b\nc"}), "10 0 a\\\\b\\nc\n");
}

TEST(HintList, MalformedLinesAreRefused) {
  // The long cost has twenty digits, past the range of int64_t, so overflow must fail rather than
  // wrap.
  const char* lines[] = {
      "",
      "10",
      "10 5",
      "10 5 ",
      "ten 5 text",
      "10 five text",
      "10 -5 text",
      "10 +5 text",
      "10 99999999999999999999 text",
      "10  5 text",
      "10 5 a \\t tab",
      "10 5 trailing \\",
  };
  for (const char* line : lines) EXPECT_FALSE(ParseHintLine(line)) << "\"" << line << "\"";
}

}  // namespace
}  // namespace pack
