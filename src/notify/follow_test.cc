/*
 * Runs a Follower against real files in a temporary directory, changing them between polls as a
 * log writer or a rotation would. Each test compares the texts a Poll returns with those expected,
 * so a lost, repeated or reordered line shows up. The follower under test is kept across the
 * steps, because what it remembers from one Poll to the next is what matters.
 */
#include "notify/follow.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/testing.h"

namespace notify {
namespace {

std::vector<std::string> texts(platform::Result<std::vector<LogLine>> lines) {
  std::vector<std::string> out;
  if (!lines) {
    // Recorded as a failure here, since the empty list returned would otherwise satisfy a test
    // that expects no lines.
    ADD_FAILURE() << lines.error().Text();
    return out;
  }
  for (auto& l : *lines) out.push_back(l.text);
  return out;
}

void append(const std::string& path, const std::string& bytes) {
  // The temporary stream is closed at the end of the statement, so the bytes are in the file
  // before the next Poll.
  std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
}

using Lines = std::vector<std::string>;

TEST(FollowTest, HandsOutEachCompleteLineOnce) {
  platform::testing::TempDir dir;
  const std::string log = dir / "events.log";
  Follower f(log, Position{});
  EXPECT_EQ(texts(f.Poll()), Lines{});  // no log yet

  append(log, "one\ntwo\nthr");
  EXPECT_EQ(texts(f.Poll()), (Lines{"one", "two"}));
  EXPECT_EQ(texts(f.Poll()), Lines{});
  append(log, "ee\n");
  auto lines = f.Poll();
  ASSERT_TRUE(lines.has_value());
  ASSERT_EQ(lines->size(), 1u);
  EXPECT_EQ((*lines)[0].text, "three");
  // 4 bytes for "one", 4 for "two" and 6 for "three", line feeds included.
  EXPECT_EQ((*lines)[0].end.offset, 14);

  // Starting again at a saved position of this file goes on after it.
  Follower resumed(log, (*lines)[0].end);
  append(log, "four\n");
  EXPECT_EQ(texts(resumed.Poll()), Lines{"four"});
  // A position of another file (or past this one's end) starts at the top.
  Position other = (*lines)[0].end;
  other.inode += 1;
  EXPECT_EQ(texts(Follower(log, other).Poll()), (Lines{"one", "two", "three", "four"}));
  Position beyond = (*lines)[0].end;
  // The file holds 19 bytes by now, so 1000 lies past its end although device and inode match.
  beyond.offset = 1000;
  EXPECT_EQ(texts(Follower(log, beyond).Poll()), (Lines{"one", "two", "three", "four"}));
}

TEST(FollowTest, FollowsALogMovedAsideAndMadeAgain) {
  platform::testing::TempDir dir;
  const std::string log = dir / "events.log";
  append(log, "a\n");
  Follower f(log, Position{});
  EXPECT_EQ(texts(f.Poll()), Lines{"a"});

  // Written to the old file after the move, before the new one appears.
  ASSERT_EQ(std::rename(log.c_str(), (dir / "events.log.1").c_str()), 0);
  append(dir / "events.log.1", "b\n");
  // Nothing is found under the name now; "b" comes through the descriptor still open on the
  // renamed file.
  EXPECT_EQ(texts(f.Poll()), Lines{"b"});
  append(dir / "events.log.1", "c\n");
  append(log, "d\n");
  // One Poll covers both files, the rest of the old one first.
  EXPECT_EQ(texts(f.Poll()), (Lines{"c", "d"}));
  append(log, "e\n");
  EXPECT_EQ(texts(f.Poll()), Lines{"e"});
}

TEST(FollowTest, ALogCutShortIsReadFromItsStart) {
  platform::testing::TempDir dir;
  const std::string log = dir / "events.log";
  platform::testing::LogCapture captured;
  append(log, "first line\nsecond line\n");
  Follower f(log, Position{});
  EXPECT_EQ(texts(f.Poll()), (Lines{"first line", "second line"}));
  // Truncating keeps the inode, so only the size tells: 4 bytes, where 23 had been read.
  std::ofstream(log, std::ios::binary | std::ios::trunc) << "new\n";
  EXPECT_EQ(texts(f.Poll()), Lines{"new"});
  EXPECT_TRUE(captured.Contains("was cut short"));
}

TEST(FollowTest, AnOverlongLineIsPassedOver) {
  platform::testing::TempDir dir;
  const std::string log = dir / "events.log";
  platform::testing::LogCapture captured;
  Follower f(log, Position{});
  // Half the limit is still an acceptable unfinished line, so it is held back without complaint.
  append(log, "before\n" + std::string(Follower::kMaxLine / 2, 'x'));
  EXPECT_EQ(texts(f.Poll()), Lines{"before"});
  // The line grows to one and a half times the limit and is dropped up to its line feed; "after"
  // must survive although it arrives in the same append.
  append(log, std::string(Follower::kMaxLine, 'x') + "\nafter\n");
  EXPECT_EQ(texts(f.Poll()), Lines{"after"});
  EXPECT_TRUE(captured.Contains("is passed over"));
  append(log, "last\n");
  EXPECT_EQ(texts(f.Poll()), Lines{"last"});
}

}  // namespace
}  // namespace notify
