#include "veskd/state/hint_log.h"

#include <gtest/gtest.h>

#include "veskd/state/state_testing.h"
#include "veskd/state/testutil.h"

namespace veskd {
namespace {

int64_t costOf(const HintsVersion& v, const std::string& team) {
  int64_t sum = 0;
  for (const HintPurchase& p : v.Purchases()) sum += p.TeamID == team ? p.Cost : 0;
  return sum;
}

TEST(HintPurchaseTest, ReadsItsLine) {
  auto p = ParseHintPurchase(" 1700000000\tk7mq2xtb  crypto 200 2 15 \r");
  ASSERT_TRUE(p) << p.error().Text();
  EXPECT_EQ(*p, (HintPurchase{1700000000, "k7mq2xtb", "crypto", 200, 2, 15}));
  EXPECT_EQ(p->String(), "1700000000 k7mq2xtb crypto 200 2 15");

  const char* bad[] = {
      "",
      "1700000000 t crypto 200 2",          // five fields
      "1700000000 t crypto 200 2 15 extra",  // seven
      "1700000000 t crypto 200 0 15",        // hints count from 1
      "1700000000 t crypto 200 1 -1",        // a cost is never negative
      "1700000000 t crypto 2x0 1 1",
      "when t crypto 200 1 1",
      "1700000000 t crypto 200 1 99999999999999999999",
  };
  for (const char* line : bad) EXPECT_FALSE(ParseHintPurchase(line)) << line;
}

TEST(HintsVersionTest, KeepsTheFirstPurchaseOfEachHint) {
  size_t malformed = 0;
  auto v = HintsVersion::Read(
      "10 a web 100 1 5\n"
      "\n"
      "11 b web 100 1 5\n"
      "12 a web 100 1 7\n"  // bought again: not charged again
      "not a purchase\n"
      "13 a web 100 2 9\n"
      "14 a web 200 1 1",  // no line feed after the last line
      &malformed);
  EXPECT_EQ(malformed, 1u);
  ASSERT_EQ(v->Purchases().size(), 4u);
  EXPECT_EQ(v->Purchases()[2].String(), "13 a web 100 2 9");
  EXPECT_TRUE(v->Holds(HintKey("a", "web", 200, 1)));
  EXPECT_FALSE(v->Holds(HintKey("b", "web", 100, 2)));
  EXPECT_EQ(costOf(*v, "a"), 15);
  EXPECT_EQ(costOf(*v, "b"), 5);
  EXPECT_EQ(costOf(*v, "c"), 0);
}

class HintLogTest : public testutil::StateTest {
 protected:
  HintLogTest() {
    Initialize();
    Register("t1");
    Register("t2");
  }
  void Merge() { StateTesting::Refresh(*state); }
};

TEST_F(HintLogTest, NothingExistsUntilAPurchase) {
  Merge();
  for (const char* name : {"hints.log", "hints.new", "hints.tmp"}) EXPECT_FALSE(Exists(name));
  EXPECT_TRUE(state->Hints()->Purchases().empty());
  EXPECT_FALSE(state->HintBought("t1", "web", 100, 1));
}

TEST_F(HintLogTest, APurchaseIsQueuedDurablyAndMergedOnce) {
  now = kStart + 5;
  StateTesting::TakeRefreshSignals(*state);
  ASSERT_TRUE(state->BuyHint({kStart + 5, "t1", "web", 100, 1, 10}));
  EXPECT_EQ(StateTesting::PendingRefreshes(*state), 1u);
  // Held before any merge, so that a second request is not charged.
  EXPECT_TRUE(state->HintBought("t1", "web", 100, 1));
  EXPECT_FALSE(state->HintBought("t2", "web", 100, 1));
  EXPECT_EQ(Entries("hints.new").size(), 1u);
  ASSERT_TRUE(state->BuyHint({kStart + 6, "t1", "web", 100, 1, 10}));
  EXPECT_EQ(Entries("hints.new").size(), 1u);
  // Asked again, nothing new waits for the merge: no refresh is asked for.
  EXPECT_EQ(StateTesting::PendingRefreshes(*state), 1u);
  Merge();
  EXPECT_EQ(Read("hints.log"), "1577836805 t1 web 100 1 10\n");
  EXPECT_TRUE(Entries("hints.new").empty());
  EXPECT_TRUE(Entries("hints.tmp").empty());
  EXPECT_TRUE(state->HintBought("t1", "web", 100, 1));
  // Bought again after the merge: nothing more is queued or written.
  ASSERT_TRUE(state->BuyHint({kStart + 9, "t1", "web", 100, 1, 10}));
  EXPECT_TRUE(Entries("hints.new").empty());
  Merge();
  EXPECT_EQ(Read("hints.log"), "1577836805 t1 web 100 1 10\n");
  EXPECT_EQ(costOf(*state->Hints(), "t1"), 10);
}

TEST_F(HintLogTest, RefusesWhatCouldNotBeReadBack) {
  EXPECT_FALSE(state->BuyHint({kStart, "nobody", "web", 100, 1, 10}));  // not registered
  EXPECT_FALSE(state->BuyHint({kStart, "t1", "two words", 100, 1, 10}));
  EXPECT_FALSE(state->BuyHint({kStart, "t1", "", 100, 1, 10}));
  EXPECT_FALSE(state->BuyHint({kStart, "t1", "web", 100, 1, -3}));
  EXPECT_FALSE(state->BuyHint({kStart, "t1", "web", 100, 0, 3}));
  Merge();
  EXPECT_FALSE(Exists("hints.log"));
}

// Two purchases whose fields would join alike ("t1-web" "x", "t1" "web-x")
// must not replace one another in the queue; no team ID shows in its names.
TEST_F(HintLogTest, DashesInNamesDoNotJoinTwoPurchases) {
  Register("t1-web");
  ASSERT_TRUE(state->BuyHint({kStart, "t1-web", "x", 1, 1, 3}));
  ASSERT_TRUE(state->BuyHint({kStart, "t1", "web-x", 1, 1, 4}));
  EXPECT_FALSE(state->HintBought("t1", "web-x", 1, 2));
  const auto queued = Entries("hints.new");
  EXPECT_EQ(queued.size(), 2u);
  for (const auto& name : queued) EXPECT_EQ(name.find("t1"), std::string::npos) << name;
  Merge();
  auto v = state->Hints();
  EXPECT_EQ(costOf(*v, "t1-web"), 3);
  EXPECT_EQ(costOf(*v, "t1"), 4);
}

// After a crash between the log's flush and the queue's removal, and after
// a write torn part-way, the log still holds every purchase once, each on a
// line of its own.
TEST_F(HintLogTest, RecoversFromAnInterruptedMerge) {
  ASSERT_TRUE(state->BuyHint({kStart, "t1", "web", 100, 1, 10}));
  ASSERT_TRUE(state->BuyHint({kStart, "t2", "web", 100, 1, 10}));
  Write("hints.log", "1577836800 t1 web 100 1 10\n1577836800 t2 we");
  Merge();
  EXPECT_EQ(Read("hints.log"),
            "1577836800 t1 web 100 1 10\n1577836800 t2 we\n1577836800 t2 web 100 1 10\n");
  EXPECT_TRUE(Entries("hints.new").empty());
  EXPECT_EQ(state->Hints()->Purchases().size(), 2u);
}

TEST_F(HintLogTest, AResetSetsThePurchasesAside) {
  ASSERT_TRUE(state->BuyHint({kStart, "t1", "web", 100, 1, 10}));
  Merge();
  std::filesystem::remove(P("initialized"));
  Merge();
  EXPECT_FALSE(Exists("hints.log"));
  EXPECT_TRUE(state->Hints()->Purchases().empty());
  const auto kept = Entries("");
  auto reset = std::find_if(kept.begin(), kept.end(),
                            [](const std::string& n) { return n.starts_with("reset-"); });
  ASSERT_NE(reset, kept.end());
  EXPECT_EQ(Read(*reset + "/hints.log"), "1577836800 t1 web 100 1 10\n");
}

}  // namespace
}  // namespace veskd
