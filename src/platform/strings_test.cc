#include "platform/strings.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(AsciiLowerTest, OnlyAsciiCapitalsChange) {
  const struct {
    std::string_view in, want;
  } cases[] = {
      {"Content-Disposition", "content-disposition"},
      {".PNG", ".png"},
      {"@[`{", "@[`{"},                      // the bytes either side of A-Z and a-z
      {"\xC3\x89T\xC3\xA9", "\xC3\x89t\xC3\xA9"},  // UTF-8 capitals stay as they are
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(AsciiLower(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace platform
