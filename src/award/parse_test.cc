// Parse against the reference reader (award/reference.h). Parse takes
// shortcuts for printable ASCII and short numbers; whatever the text, it must
// come to the same award, or fail with the same text.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <random>

#include "award/award.h"
#include "award/reference.h"

namespace award {
namespace {

void expectSameReading(std::string_view line) {
  const auto want = ReferenceParse(line);
  const auto got = Parse(line);
  const auto fields = ParseFields(line);
  const std::string shown = testing::PrintToString(std::string(line));
  ASSERT_EQ(got.has_value(), want.has_value()) << shown;
  ASSERT_EQ(fields.has_value(), want.has_value()) << shown;
  if (!want) {
    EXPECT_EQ(got.error().Text(), want.error().Text()) << shown;
    EXPECT_EQ(fields.error().Text(), want.error().Text()) << shown;
    return;
  }
  EXPECT_EQ(got->When, want->When) << shown;
  EXPECT_EQ(got->TeamID, want->TeamID) << shown;
  EXPECT_EQ(got->Category, want->Category) << shown;
  EXPECT_EQ(got->Points, want->Points) << shown;
  EXPECT_EQ(fields->When, want->When) << shown;
  EXPECT_EQ(fields->TeamID, want->TeamID) << shown;
  EXPECT_EQ(fields->Category, want->Category) << shown;
  EXPECT_EQ(fields->Points, want->Points) << shown;
}

TEST(ParseTest, ReadsAsTheReferenceDoes) {
  const std::string_view lines[] = {
      "900 abcd2345 web 10", "-5 t c -10", "+7 t c +3", "007 t c 0010",
      "1 a=b [x]<y> 999999999999999999", "-999999999999999999 t c 1",
      "1 t c 1000000000000000000", "1 t c -9223372036854775808", "1 t c -9223372036854775809",
      "9223372036854775807 t c 1", "9223372036854775808 t c 1", "1 t c 00000000000000000000001",
      "", " 900 t web 10", "900 t web 10 ", "900  t web 10", "900\tt web 10", "900 t web 2x",
      "900 t web 10 extra", "1 t c 1234567890123456789", "1 t\xc2\xa0 c 1", "1 t caf\xc3\xa9 1",
      "1 t c", "x t c 1", "- t c 1", "+ t c 1", "1 t \x01 1", "1 t\x7f c 1", "1 t\n c 1",
      "1 t \n c 1", "1\r t c 1", "1 t c 1\r", "\xe3\x80\x80" "1 t c 1\xe2\x80\xa8", "1 t\xc2",
      "1 t\xe2\x80 c 1", "1 \xe2\x80\x8b c 1", "1 t\xc2\x85" "c 1", "1 t c \xc2\xa0" "5"};
  for (std::string_view line : lines) expectSameReading(line);
}

// Lines put together from fields, separators and bytes that each reader
// treats in a way of its own: white space of every kind, bytes that start or
// continue a UTF-8 sequence, numbers at the edges of the 64-bit range.
TEST(ParseTest, ReadsGeneratedLinesAsTheReferenceDoes) {
  const std::vector<std::string> numbers = {
      "0", "7", "-5", "+12", "1766230000", "999999999999999999", "-999999999999999999",
      "1000000000000000000", "9223372036854775807", "9223372036854775808",
      "-9223372036854775808", "-9223372036854775809", "00000000000000000000042", "-", "+",
      "12x", "x", ""};
  const std::vector<std::string> pieces = {
      "t", "team42", "web", "caf\xc3\xa9", "<&>", "\x01", "\x7f", "\x80", "\xc2", "\xe2\x80",
      "\xe2\x80\x8b", "\xc2\xa0", "\xc2\x85", "\xe3\x80\x80", "\xe2\x80\xa8", "\xe2\x80\x8a", "9"};
  const std::vector<std::string> separators = {
      " ", " ", " ", "  ", "\t", " \t ", "\n", " \n", "\r", "\xc2\xa0", "\xe3\x80\x80",
      "\xe2\x80\x8a", "\v\f", ""};
  std::mt19937 rng(2026);
  auto pick = [&](const std::vector<std::string>& from) { return from[rng() % from.size()]; };
  auto word = [&] {
    std::string w;
    for (int n = 1 + static_cast<int>(rng() % 3); n > 0; --n) w += pick(pieces);
    return w;
  };
  for (int i = 0; i < 30000; ++i) {
    std::string line;
    if (rng() % 8 == 0) line += pick(separators);
    line += pick(numbers);
    const int fields = rng() % 10 == 0 ? static_cast<int>(rng() % 4) : 3;
    for (int f = 1; f <= fields; ++f) {
      line += pick(separators);
      line += f == 3 ? pick(numbers) : word();
    }
    if (rng() % 6 == 0) line += rng() % 2 ? pick(separators) : word();
    expectSameReading(line);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace award
