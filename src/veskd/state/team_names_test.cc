#include "veskd/state/team_names.h"

#include <gtest/gtest.h>

namespace veskd {
namespace {

TEST(TeamNameKeyTest, FoldsCaseAndDropsSurroundingWhiteSpace) {
  const struct {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"Alpha", "  aLPHA \n", true},
      {"\xc3\x86sir \xc3\x98l", "\xc3\xa6sir \xc3\xb8l", true},          // ÆSIR ØL / æsir øl
      {"\xc3\x9f", "\xe1\xba\x9e", true},                                 // ß / ẞ
      {"\xc5\xbd" "ab\xc3\xa1", "\xc5\xbe" "AB\xc3\x81", true},              // Žabá / žABÁ
      {"\xc5\xb8", "\xc3\xbf", true},                                     // Ÿ / ÿ
      {"\xce\xa3\xce\x9f\xce\xa6\xce\x8a\xce\x91", "\xcf\x83\xce\xbf\xcf\x86\xce\xaf\xce\xb1",
       true},                                                             // ΣΟΦΊΑ / σοφία
      {"\xcf\x82", "\xce\xa3", true},                                     // ς / Σ
      {"\xd0\x9c\xd0\x98\xd0\xa0", "\xd0\xbc\xd0\xb8\xd1\x80", true},     // МИР / мир
      {"\xd0\x81\xd0\xb6", "\xd1\x91\xd0\x96", true},                     // Ёж / ёЖ
      {"\xd2\x90", "\xd2\x91", true},                                     // Ґ / ґ
      {"\xe1\xbb\xb8", "\xe1\xbb\xb9", true},                             // Ỹ / ỹ
      {"\xef\xbc\xa1\xef\xbc\xa2", "\xef\xbd\x81\xef\xbd\x82", true},     // ＡＢ / ａｂ
      {"bad\xff", "BAD\xff", true},
      // Not folded: one letter to two, combining marks, letters of other
      // scripts that look alike, white space inside.
      {"Stra\xc3\x9f" "e", "Strasse", false},
      {"\xd4\xb1", "\xd5\xa1", true},                                     // Ա / ա
      {"e\xcc\x81", "\xc3\xa9", false},
      {"\xd0\xb0", "a", false},
      {"Two  words", "Two words", false},
      {"\xc3\x97", "\xc3\xb7", false},                                    // × / ÷
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TeamNameKey(c.a) == TeamNameKey(c.b), c.same) << c.a << " / " << c.b;
  }
  EXPECT_EQ(TeamNameKey(" The \xc3\x84RGER "), "the \xc3\xa4rger");
}

}  // namespace
}  // namespace veskd
