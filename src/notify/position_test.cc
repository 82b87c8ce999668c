#include "notify/position.h"

#include <gtest/gtest.h>

#include "platform/testing.h"

namespace notify {
namespace {

TEST(PositionTest, TextFormAndFile) {
  const Position p{42, 1798852831, 2049, 1234567, 8812};
  EXPECT_EQ(FormatPosition(p), "42 1798852831 2049 1234567 8812\n");
  EXPECT_EQ(ParsePosition(FormatPosition(p)), p);

  const char* bad[] = {"", "\n", "42 7 2049 1234567", "42 7 2049 1234567 8812 9", "42 7 x 1 2",
                       "-1 7 1 1 1", "42 7  2049 1234567 8812", "42 7 2049 1234567 8812\n\n"};
  for (const char* text : bad) EXPECT_FALSE(ParsePosition(text).has_value()) << text;

  platform::testing::TempDir dir;
  // No file yet: before the first event.
  EXPECT_EQ(LoadPosition(dir / "pos"), Position{});
  ASSERT_TRUE(SavePosition(dir / "pos", p).has_value());
  EXPECT_EQ(LoadPosition(dir / "pos"), p);
  // A damaged file stops the feed rather than posting the contest again.
  dir.Write("pos", "garbage\n");
  auto damaged = LoadPosition(dir / "pos");
  ASSERT_FALSE(damaged.has_value());
  EXPECT_EQ(damaged.error().Text(), dir / "pos" + ": not a position (SEQ TIME DEVICE INODE OFFSET)");
}

}  // namespace
}  // namespace notify
