#include "veskd/state/award_line.h"

namespace veskd {
namespace {

// At most 18 digits, so the value always fits in 64 bits; longer numbers go
// to the general reader, which checks the range.
bool number(std::string_view& s, int64_t& out) {
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  size_t i = 0;
  int64_t v = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    if (i == 18) return false;
    v = v * 10 + (s[i] - '0');
    ++i;
  }
  if (i == 0) return false;
  out = neg ? -v : v;
  s.remove_prefix(i);
  return true;
}

bool word(std::string_view& s, std::string& out) {
  size_t i = 0;
  while (i < s.size() && s[i] > ' ' && s[i] < 0x7f) ++i;
  if (i == 0) return false;
  out.assign(s.data(), i);
  s.remove_prefix(i);
  return true;
}

bool space(std::string_view& s) {
  if (s.empty() || s[0] != ' ') return false;
  s.remove_prefix(1);
  return true;
}

}  // namespace

std::optional<award::T> ParsePlainAwardLine(std::string_view line) {
  award::T a;
  if (number(line, a.When) && space(line) && word(line, a.TeamID) && space(line) &&
      word(line, a.Category) && space(line) && number(line, a.Points) && line.empty()) {
    return a;
  }
  return std::nullopt;
}

}  // namespace veskd
