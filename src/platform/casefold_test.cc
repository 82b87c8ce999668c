#include "platform/casefold.h"

#include <string>

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(FoldCase, LettersOfEveryScriptAndBytesThatAreNoText) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"Open Sesame", "open sesame"},
      {"ÉCOLE Ærø", "école ærø"},
      {"ΟΔΥΣΣΕΥΣ", "οδυσσευσ"},
      {"οδυσσευς", "οδυσσευσ"},  // final sigma
      {"ПРИВЕТ", "привет"},
      {"flag{MiXeD_123}", "flag{mixed_123}"},
      {"", ""},
      {std::string("A\xff" "B\xc3", 4), std::string("a\xff" "b\xc3", 4)},  // invalid bytes kept
      {"\xc0\xaf", "\xc0\xaf"},  // an overlong form is no letter
      {"日本", "日本"},
  };
  for (const auto& c : cases) EXPECT_EQ(FoldCase(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace platform
