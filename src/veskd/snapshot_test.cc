// Versions of the points log that share their storage: a later version never
// changes what an earlier one holds.
#include "veskd/snapshot.h"

#include <gtest/gtest.h>

namespace veskd {
namespace {

award::T A(int64_t when, const std::string& team, const std::string& cat, int64_t points) {
  return {when, team, cat, points};
}

TEST(PointsLogVersion, AppendsLeaveEarlierVersionsAsTheyWere) {
  auto first = std::make_shared<PointsLogVersion>();
  first->Add(A(1, "a", "web", 20));
  auto second = first->Extend(1);
  // Enough awards to fill more than one chunk of the shared storage.
  for (int i = 0; i < 5000; ++i) second->Add(A(2 + i, "t" + std::to_string(i % 7), "web", 30 + i));
  second->Add(A(9, "b", "misc", 5));

  EXPECT_EQ(first->Size(), 1u);
  EXPECT_EQ(first->Maximum("web"), 20);
  EXPECT_EQ(first->Maximum("misc"), 0);
  EXPECT_FALSE(first->Holds(A(0, "b", "misc", 5)));
  EXPECT_EQ(first->Teams(), std::vector<std::string>{"a"});

  EXPECT_EQ(second->Size(), 5002u);
  EXPECT_EQ((*second)[5001].String(), "9 b misc 5");
  EXPECT_EQ(second->Maximum("web"), 5029);
  EXPECT_TRUE(second->Holds(A(0, "b", "misc", 5)));
  EXPECT_TRUE(second->Holds(A(0, "a", "web", 20)));
  EXPECT_EQ(second->Teams().size(), 9u);

  // Branching off an older version, or dropping awards, copies.
  auto branch = first->Extend(1);
  branch->Add(A(3, "c", "web", 99));
  EXPECT_EQ(branch->Maximum("web"), 99);
  EXPECT_EQ(second->Maximum("web"), 5029);
  EXPECT_FALSE(second->Holds(A(0, "c", "web", 99)));
  auto cut = second->Extend(1);
  EXPECT_EQ(cut->Size(), 1u);
  EXPECT_FALSE(cut->Holds(A(0, "b", "misc", 5)));
  EXPECT_EQ(cut->Awards()[0].String(), "1 a web 20");
}

}  // namespace
}  // namespace veskd
