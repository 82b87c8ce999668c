// The feed's numbering, what each stream is shown, where a stream resumes,
// and "events.log": its numbering across restarts and its lines.
#include "veskd/state/event_feed.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "platform/testing.h"

namespace veskd {
namespace {

EventDraft award(const std::string& team, bool everyone) {
  EventDraft d;
  d.kind = "award";
  d.members = ",\"Team\":\"0\"";
  d.team = team;
  d.ownMembers = ",\"Team\":\"self\"";
  d.everyone = everyone;
  return d;
}

std::string joined(const std::vector<EventFeed::Frame>& frames) {
  std::string out;
  for (const auto& f : frames) out += *f;
  return out;
}

std::string readAll(const EventFeed& feed, const std::string& team, uint64_t from = 0) {
  std::vector<EventFeed::Frame> out;
  EXPECT_TRUE(feed.Read(from, team, SIZE_MAX, out));
  return joined(out);
}

// A private event takes no Seq: the others cannot count them, and the team
// sees it under "SEQ.N".
TEST(EventFeed, NumbersWhatEverybodySeesAndNothingElse) {
  EventFeed feed;
  feed.Publish(ForEveryone("pause"), 100);
  feed.Publish(award("t1", false), 101);
  feed.Publish(award("t1", false), 102);
  feed.Publish(award("t2", false), 103);
  feed.Publish(award("t2", true), 104);
  feed.Publish(award("t1", false), 105);
  EXPECT_EQ(feed.LastSeq(), 2u);
  EXPECT_EQ(feed.End(), 6u);

  EXPECT_EQ(readAll(feed, ""),
            "id: 1\nevent: pause\ndata: {\"Seq\":1,\"Time\":100,\"Kind\":\"pause\"}\n\n"
            "id: 2\nevent: award\ndata: {\"Seq\":2,\"Time\":104,\"Kind\":\"award\",\"Team\":\"0\"}\n\n");
  EXPECT_EQ(readAll(feed, "t1"),
            "id: 1\nevent: pause\ndata: {\"Seq\":1,\"Time\":100,\"Kind\":\"pause\"}\n\n"
            "id: 1.1\nevent: award\ndata: {\"Seq\":1,\"Time\":101,\"Kind\":\"award\",\"Team\":\"self\"}\n\n"
            "id: 1.2\nevent: award\ndata: {\"Seq\":1,\"Time\":102,\"Kind\":\"award\",\"Team\":\"self\"}\n\n"
            "id: 2\nevent: award\ndata: {\"Seq\":2,\"Time\":104,\"Kind\":\"award\",\"Team\":\"0\"}\n\n"
            "id: 2.1\nevent: award\ndata: {\"Seq\":2,\"Time\":105,\"Kind\":\"award\",\"Team\":\"self\"}\n\n");
  EXPECT_EQ(readAll(feed, "t2"),
            "id: 1\nevent: pause\ndata: {\"Seq\":1,\"Time\":100,\"Kind\":\"pause\"}\n\n"
            "id: 1.1\nevent: award\ndata: {\"Seq\":1,\"Time\":103,\"Kind\":\"award\",\"Team\":\"self\"}\n\n"
            "id: 2\nevent: award\ndata: {\"Seq\":2,\"Time\":104,\"Kind\":\"award\",\"Team\":\"self\"}\n\n");
}

TEST(EventFeed, ReadStopsOnceItHoldsEnough) {
  EventFeed feed;
  for (int i = 0; i < 3; ++i) feed.Publish(ForEveryone("pause"), i);
  uint64_t pos = 0;
  std::vector<EventFeed::Frame> out;
  ASSERT_TRUE(feed.Read(pos, "", 1, out));
  EXPECT_EQ(pos, 1u);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0]->rfind("id: 1\n", 0), 0u);
  ASSERT_TRUE(feed.Read(pos, "", SIZE_MAX, out));
  EXPECT_EQ(pos, 3u);
  EXPECT_EQ(out.size(), 3u);
  // Every stream sends the ring's own bytes.
  std::vector<EventFeed::Frame> again;
  uint64_t other = 0;
  ASSERT_TRUE(feed.Read(other, "t", SIZE_MAX, again));
  EXPECT_EQ(again[2].get(), out[2].get());
}

// Each stream resumes right after the last event it was sent, its own
// private ones included, or is told to reset when that cannot be known.
TEST(EventFeed, ResumesAfterTheLastEventSent) {
  EventFeed feed;
  feed.Publish(ForEveryone("pause"), 1);   // position 0, Seq 1
  feed.Publish(award("t1", false), 2);     // 1: 1.1 for t1
  feed.Publish(award("t2", false), 3);     // 2: 1.1 for t2
  feed.Publish(award("t1", false), 4);     // 3: 1.2 for t1
  feed.Publish(ForEveryone("resume"), 5);  // 4: Seq 2
  struct Case {
    std::string id, team;
    std::optional<uint64_t> at;
  };
  const Case cases[] = {
      {"0", "", 0},       {"1", "", 1},      {"1", "t1", 1},        {"1.1", "t1", 2},
      {"1.2", "t1", 4},   {"1.1", "t2", 3},  {"2", "", 5},          {"2", "t1", 5},
      {"3", "", {}},      {"1.3", "t1", {}}, {"1.1", "", {}},       {"1.2", "t2", {}},
      {"", "", {}},       {"x", "", {}},     {"1.", "t1", {}},      {" 1", "", {}},
      {"-1", "", {}},     {"1.1.1", "t1", {}}, {"99999999999999999999999", "", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(feed.Resume(c.id, c.team), c.at) << "\"" << c.id << "\" for \"" << c.team << "\"";
  }
}

TEST(EventFeed, StreamsThatFellOutOfTheRingMustReset) {
  EventFeed feed;
  feed.Publish(ForEveryone("pause"), 1);
  feed.Publish(award("t1", false), 2);  // 1.1
  for (size_t i = 0; i < EventFeed::kRingEvents; ++i) feed.Publish(ForEveryone("resume"), 3);
  // Seq 1 and its private event have left (positions 0 and 1); Seq 2, the
  // oldest held, is at position 2.
  EXPECT_EQ(feed.Resume("1", ""), std::nullopt);
  EXPECT_EQ(feed.Resume("1.1", "t1"), std::nullopt);
  EXPECT_EQ(feed.Resume("2", ""), 3u);
  uint64_t behind = 0;
  std::vector<EventFeed::Frame> out;
  EXPECT_FALSE(feed.Read(behind, "", SIZE_MAX, out));
  EXPECT_EQ(behind, 0u);
  EXPECT_TRUE(out.empty());

  feed.Publish(award("t1", false), 4);  // private after the last Seq
  for (size_t i = 0; i < EventFeed::kRingEvents; ++i) feed.Publish(award("t1", false), 5);
  // The last Seq's public event and some of its private ones have left: a
  // client at that Seq may have missed one.
  EXPECT_EQ(feed.Resume(std::to_string(feed.LastSeq()), ""), std::nullopt);
}

TEST(EventFeed, LargeEventsAreBoundedByBytes) {
  EventFeed feed;
  const std::string text(1 << 20, 'x');
  for (int i = 0; i < 40; ++i) feed.Publish(ForEveryone("messages", ",\"Text\":\"" + text + "\""), i);
  // Far fewer than kRingEvents are kept, the newest whole.
  EXPECT_EQ(feed.Resume("20", ""), std::nullopt);
  EXPECT_EQ(feed.Resume("39", ""), feed.End() - 1);
  EXPECT_GT(readAll(feed, "", feed.End() - 1).size(), text.size());
}

TEST(EventFeed, SubscribersAreWokenUntilTheyLeave) {
  EventFeed feed;
  std::atomic<int> woken{0};
  auto sub = feed.Subscribe([&] { ++woken; });
  feed.Publish(ForEveryone("pause"), 1);
  feed.Publish(award("t", false), 2);
  EXPECT_EQ(woken.load(), 2);
  EXPECT_EQ(feed.Subscribers(), 1u);
  sub.reset();
  feed.Publish(ForEveryone("resume"), 3);
  EXPECT_EQ(woken.load(), 2);
  EXPECT_EQ(feed.Subscribers(), 0u);
}

class EventLogTest : public ::testing::Test {
 protected:
  platform::testing::TempDir dir_;
  platform::ViewPtr fs_ = platform::NewBasePathFs(platform::NewOsFs(), dir_.Path());
  std::string log() const { return platform::ReadFile(*fs_, "events.log").value_or("<none>"); }
};

TEST_F(EventLogTest, WritesWhatEverybodySeesOneLineEach) {
  EventFeed feed;
  feed.WriteLog(*fs_);
  EXPECT_EQ(log(), "<none>");
  feed.Publish(ForEveryone("messages", ",\"Text\":\"a\\nb\""), 7);
  feed.Publish(award("t1", false), 8);
  feed.Publish(award("t1", true), 9);
  feed.WriteLog(*fs_);
  EXPECT_EQ(log(),
            "{\"Seq\":1,\"Time\":7,\"Kind\":\"messages\",\"Text\":\"a\\nb\"}\n"
            "{\"Seq\":2,\"Time\":9,\"Kind\":\"award\",\"Team\":\"0\"}\n");
}

// The numbering goes on after the last line that reads; a line cut short is
// passed over and ended before the next one.
TEST_F(EventLogTest, NumberingSurvivesRestartsAndTornLines) {
  dir_.Write("events.log",
             "{\"Seq\":4,\"Time\":1,\"Kind\":\"pause\"}\n"
             "{\"Seq\":5,\"Time\":2,\"Kind\":\"resume\"}\n\n"
             "{\"Seq\":6,\"Time\":3,\"Ki");
  EventFeed feed;
  feed.Recover(*fs_);
  EXPECT_EQ(feed.LastSeq(), 5u);
  // Nothing after Seq 5 is lost yet, so a client that saw it may resume.
  EXPECT_EQ(feed.Resume("5", ""), 0u);
  EXPECT_EQ(feed.Resume("4", ""), std::nullopt);
  feed.Publish(ForEveryone("pause"), 10);
  feed.WriteLog(*fs_);
  EXPECT_EQ(log(),
            "{\"Seq\":4,\"Time\":1,\"Kind\":\"pause\"}\n"
            "{\"Seq\":5,\"Time\":2,\"Kind\":\"resume\"}\n\n"
            "{\"Seq\":6,\"Time\":3,\"Ki\n"
            "{\"Seq\":6,\"Time\":10,\"Kind\":\"pause\"}\n");

  EventFeed again;
  again.Recover(*fs_);
  EXPECT_EQ(again.LastSeq(), 6u);
  EventFeed empty;
  dir_.Write("events.log", "not json\n");
  empty.Recover(*fs_);
  EXPECT_EQ(empty.LastSeq(), 0u);
}

TEST_F(EventLogTest, AFileMovedAsideIsFollowedByANewOne) {
  EventFeed feed;
  feed.Publish(ForEveryone("pause"), 1);
  feed.WriteLog(*fs_);
  std::filesystem::rename(dir_ / "events.log", dir_ / "events.log.1");
  feed.Publish(ForEveryone("resume"), 2);
  feed.WriteLog(*fs_);
  EXPECT_EQ(platform::ReadFile(*fs_, "events.log.1").value_or(""),
            "{\"Seq\":1,\"Time\":1,\"Kind\":\"pause\"}\n");
  EXPECT_EQ(log(), "{\"Seq\":2,\"Time\":2,\"Kind\":\"resume\"}\n");
}

}  // namespace
}  // namespace veskd
