#include "award/total.h"

#include <gtest/gtest.h>

#include <initializer_list>

namespace award {
namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

Total of(std::initializer_list<int64_t> points) {
  Total t;
  for (int64_t p : points) t.Add(p);
  return t;
}

TEST(TotalTest, ExactBeyondTheLimitsAndClampedWhenShown) {
  const struct {
    std::initializer_list<int64_t> points;
    int64_t shown;
    bool positive;
  } cases[] = {
      {{}, 0, false},
      {{kMax - 1, kMax - 2}, kMax, true},
      // Back inside the range after leaving it: a sum that saturated on the
      // way would read -1 here.
      {{kMax, kMax, kMin}, kMax - 1, true},
      {{kMin, kMin}, kMin, false},
      {{kMin, kMax}, -1, false},
      {{kMax, 1, -1}, kMax, true},
  };
  for (const auto& c : cases) {
    const Total t = of(c.points);
    EXPECT_EQ(t.Clamped(), c.shown);
    EXPECT_EQ(t.Positive(), c.positive);
  }
  // Two totals both shown as the limit still compare by what they are.
  EXPECT_GT(of({kMax, kMax, 1}), of({kMax, kMax}));
  EXPECT_EQ(of({kMax, 1}), of({1, kMax}));
}

}  // namespace
}  // namespace award
