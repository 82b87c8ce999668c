// The award line's reader written the plain way, for tests and fuzz targets
// to hold Parse to: every byte judged by platform::SpaceLen, every number
// read by platform::ParseInt64, the texts copied as they are read. Parse must
// come to the same award, or fail with the same text, for every input.
#pragma once

#include <fmt/format.h>

#include <string>
#include <string_view>

#include "award/award.h"
#include "platform/strings.h"

namespace award {
namespace reference {

// "%d %s %s %d" read field by field.
class Scanner {
 public:
  explicit Scanner(std::string_view s) : s_(s) {}

  platform::Status Int(int64_t& out) {
    size_t i = 0;
    if (i < s_.size() && (s_[i] == '+' || s_[i] == '-')) ++i;
    const size_t digits = i;
    while (i < s_.size() && s_[i] >= '0' && s_[i] <= '9') ++i;
    if (i == digits) return platform::Fail(s_.empty() ? kEnd : "expected integer");
    auto v = platform::ParseInt64(s_.substr(0, i));
    if (!v) return platform::Fail(fmt::format("integer out of range: {}", s_.substr(0, i)));
    out = *v;
    s_.remove_prefix(i);
    return {};
  }

  platform::Status Word(std::string& out) {
    size_t i = 0;
    while (i < s_.size() && platform::SpaceLen(s_.substr(i)) == 0) ++i;
    if (i == 0) return platform::Fail(kEnd);
    out.assign(s_.substr(0, i));
    s_.remove_prefix(i);
    return {};
  }

  platform::Status Space() {
    size_t n = 0;
    while (size_t k = platform::SpaceLen(s_)) {
      if (s_[0] == '\n') return platform::Fail("unexpected newline");
      s_.remove_prefix(k);
      ++n;
    }
    if (n == 0) return platform::Fail(s_.empty() ? kEnd : "expected space in input to match format");
    return {};
  }

  static constexpr const char* kEnd = "unexpected EOF";

 private:
  std::string_view s_;
};

}  // namespace reference

// The format's verbs in turn: "d" an integer, "s" a word, " " white space.
inline platform::Result<T> ReferenceParse(std::string_view text) {
  T a;
  reference::Scanner sc(platform::TrimSpace(text));
  int64_t* numbers[] = {&a.When, &a.Points};
  std::string* words[] = {&a.TeamID, &a.Category};
  size_t number = 0, word = 0;
  for (char verb : std::string_view("d s s d")) {
    const platform::Status st = verb == 'd'   ? sc.Int(*numbers[number++])
                                : verb == 's' ? sc.Word(*words[word++])
                                              : sc.Space();
    if (!st) return platform::Fail(st.error());
  }
  return a;
}

}  // namespace award
