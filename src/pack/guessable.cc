#include "pack/guessable.h"

#include <fmt/format.h>

#include <cmath>

namespace pack {
namespace {

// Word lists used for guessing hold millions of words, in lower case, upper
// case and capitalised; a word longer than this is rare in them.
constexpr size_t kMaxWordLength = 20;

bool isLower(char c) { return c >= 'a' && c <= 'z'; }
bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Letters only, written as a word list writes words.
bool oneWord(std::string_view s) {
  if (s.empty() || s.size() > kMaxWordLength) return false;
  bool allLower = true, allUpper = true;
  for (size_t i = 0; i < s.size(); ++i) {
    if (!isLower(s[i]) && !isUpper(s[i])) return false;
    if (i > 0) allLower = allLower && isLower(s[i]);
    allUpper = allUpper && isUpper(s[i]);
  }
  return allLower || allUpper;
}

std::string characters(size_t n) { return fmt::format("{} character{}", n, n == 1 ? "" : "s"); }

}  // namespace

std::optional<std::string> GuessableAnswer(std::string_view answer) {
  bool digits = false, lower = false, upper = false, other = false, high = false;
  for (char c : answer) {
    if (isDigit(c)) {
      digits = true;
    } else if (isLower(c)) {
      lower = true;
    } else if (isUpper(c)) {
      upper = true;
    } else if (static_cast<unsigned char>(c) >= 0x80) {
      high = true;
    } else {
      other = true;
    }
  }
  // The smallest set of characters a guesser would try that holds the answer.
  const double alphabet =
      (digits ? 10 : 0) + (lower ? 26 : 0) + (upper ? 26 : 0) + (other ? 33 : 0) + (high ? 128 : 0);
  const double bits = answer.empty() ? 0 : static_cast<double>(answer.size()) * std::log2(alphabet);
  const bool onlyDigits = digits && !lower && !upper && !other && !high;

  if (answer.empty()) return "the empty text";
  if (onlyDigits && bits <= kGuessableBits) {
    return fmt::format("digits only, {}", characters(answer.size()));
  }
  if (bits <= kGuessableBits) {
    return fmt::format("{} from a set of {}", characters(answer.size()), alphabet);
  }
  if (oneWord(answer)) return "one word of letters";
  return std::nullopt;
}

}  // namespace pack
