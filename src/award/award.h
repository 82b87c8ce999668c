// The award record: which team scored which puzzle (category and point value)
// and when, with its text form "%d %s %s %d" (points log and award files) and
// its JSON form, a four-element array (state export). Plain values; no I/O.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace award {

struct T {
  int64_t When = 0;  // Unix seconds
  std::string TeamID;
  std::string Category;
  int64_t Points = 0;

  // "%d %s %s %d" of When, TeamID, Category, Points; no line end.
  std::string String() const;
  // Same team, category and point value; When is not compared.
  bool Equal(const T& other) const {
    return Points == other.Points && TeamID == other.TeamID && Category == other.Category;
  }
  // [When,"TeamID","Category",Points], compact and HTML-safe.
  std::string MarshalJSON() const;
  void AppendJSON(std::string& out) const;
  // Reads the array form; fields read before a failure stay set.
  platform::Status UnmarshalJSON(std::string_view json);
};

// Awards in points-log order. Len, Less and Swap let a generic sort order it by When.
class List : public std::vector<T> {
 public:
  using std::vector<T>::vector;
  size_t Len() const { return size(); }
  bool Less(size_t i, size_t j) const { return (*this)[i].When < (*this)[j].When; }
  void Swap(size_t i, size_t j) { std::swap((*this)[i], (*this)[j]); }
};

// The four fields of a text form, its texts as they stand in it.
struct Fields {
  int64_t When = 0;
  std::string_view TeamID;
  std::string_view Category;
  int64_t Points = 0;
};

// Reads the text form; white space around it is ignored, anything after the
// fourth field too.
platform::Result<T> Parse(std::string_view text);
// The same reading, without copying the texts: for readers of many lines that
// keep the texts in a form of their own.
platform::Result<Fields> ParseFields(std::string_view text);

}  // namespace award
