/*
 * Checks the ASCII case, blank-trimming and HTML-escaping helpers on small sets of inputs, among
 * them bytes just outside the letter ranges and UTF-8 text that must pass through unchanged.
 */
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

TEST(AsciiEqualFoldTest, AgreesWithComparingLoweredCopies) {
  // "@[`{" and "`{@[" differ only in bit 0x20 of each byte, and so do the last bytes of the two
  // UTF-8 letters. A fold that ignored that bit without checking for A to Z would call them equal.
  const std::string_view words[] = {"gzip", "GZip", "x-gzip", "Accept-Encoding",
                                    "accept-encoding", "@[`{", "`{@[", "\xC3\x89", "\xC3\xA9", ""};
  for (std::string_view a : words) {
    for (std::string_view b : words) {
      EXPECT_EQ(AsciiEqualFold(a, b), AsciiLower(a) == AsciiLower(b)) << a << " / " << b;
    }
  }
}

TEST(TrimBlanksTest, OnlySpacesAndTabsAtTheEndsGo) {
  EXPECT_EQ(TrimBlanks(" \t gzip;q=0 \t"), "gzip;q=0");
  EXPECT_EQ(TrimBlanks("a b"), "a b");
  // CR, LF and vertical tab are white space to TrimSpace but not blanks here, so they stay.
  EXPECT_EQ(TrimBlanks("\r\nx\v"), "\r\nx\v");
  EXPECT_EQ(TrimBlanks(" \t "), "");
}

TEST(EscapeHTMLTest, MarkupCharactersBecomeReferences) {
  const struct {
    std::string_view in, want;
  } cases[] = {
      {"<a href=\"x\">O'Neil & co</a>", "&lt;a href=&#34;x&#34;&gt;O&#39;Neil &amp; co&lt;/a&gt;"},
      {"&amp;", "&amp;amp;"},  // escaped once more, never taken as already escaped
      {"/ctf/?q=\xC3\xA9", "/ctf/?q=\xC3\xA9"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeHTML(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace platform
