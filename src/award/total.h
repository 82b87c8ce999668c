// A team's total of point values. A point value is any signed 64-bit number,
// so a plain sum of two may leave the range and wrap; the total is kept in a
// 128-bit integer instead, which no count of awards a log can hold takes out
// of range, so totals compare exactly in any order of adding. Where a total
// is shown it is clamped to the 64-bit range. A plain value; no I/O.
#pragma once

#include <compare>
#include <cstdint>
#include <limits>

namespace award {

class Total {
 public:
  void Add(int64_t points) { sum_ += points; }
  void Add(const Total& other) { sum_ += other.sum_; }
  void Subtract(const Total& other) { sum_ -= other.sum_; }
  // The total, or the nearest 64-bit limit when it lies beyond one.
  int64_t Clamped() const {
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    if (sum_ > kMax) return kMax;
    if (sum_ < kMin) return kMin;
    return static_cast<int64_t>(sum_);
  }
  bool Positive() const { return sum_ > 0; }
  std::strong_ordering operator<=>(const Total& o) const { return sum_ <=> o.sum_; }
  bool operator==(const Total& o) const = default;

 private:
  __int128 sum_ = 0;
};

}  // namespace award
