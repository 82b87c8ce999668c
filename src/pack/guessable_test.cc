/*
 * Runs GuessableAnswer over a table of answers on both sides of its 40-bit limit and its
 * single-word rule, comparing the exact wording.
 */
#include "pack/guessable.h"

#include <gtest/gtest.h>

namespace pack {
namespace {

// The set adds up the character classes present: a1b2c3 gives 10 + 26 = 36, about 31 bits over six
// characters. At about 52 bits, imagination is caught only by the word rule. Length counts bytes,
// so the three accented-word letters in the last row make 5.
TEST(GuessableAnswerTest, SmallSpacesAndSingleWords) {
  const struct {
    const char* answer;
    const char* why;  // nullptr: not guessable from its digest
  } cases[] = {
      {"31", "digits only, 2 characters"},
      {"7", "digits only, 1 character"},
      {"0042", "digits only, 4 characters"},
      {"123456789012", "digits only, 12 characters"},  // 2^39.9
      {"1234567890123", nullptr},                        // 2^43.2
      {"", "the empty text"},
      {"a1b2c3", "6 characters from a set of 36"},
      {"x!", "2 characters from a set of 59"},
      {"#!", "2 characters from a set of 33"},
      {"imagination", "one word of letters"},
      {"Imagination", "one word of letters"},
      {"IMAGINATION", "one word of letters"},
      {"ImagiNation", nullptr},
      {"open sesame", nullptr},
      {"forty-two", nullptr},
      {"abcdefghijklmnopqrstu", nullptr},  // longer than any listed word
      {"flag{c0ffee-7b}", nullptr},
      {"\xc3\xa9t\xc3\xa9", "5 characters from a set of 154"},
  };
  for (const auto& c : cases) {
    auto why = GuessableAnswer(c.answer);
    if (c.why == nullptr) {
      // The message is evaluated only on failure, when why does hold a value to dereference.
      EXPECT_FALSE(why) << c.answer << ": " << *why;
    } else {
      // ASSERT leaves the test here, so the next line never dereferences an empty optional.
      ASSERT_TRUE(why) << c.answer;
      EXPECT_EQ(*why, c.why) << c.answer;
    }
  }
}

}  // namespace
}  // namespace pack
