#include "veskd/content/answer_index.h"

#include <random>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/casefold.h"
#include "platform/lines.h"

namespace veskd {
namespace {

// The judge before the index: look for the line in the file at every answer.
bool scanJudge(const std::string& text, int64_t points, const std::string& answer) {
  platform::MemoryFile f(text);
  return platform::ContainsLine(f, fmt::format("{} {}", points, answer));
}

// The same for a puzzle judged with letter case folded: a line of the
// puzzle, answer and line folded alike.
bool foldingScanJudge(const std::string& text, int64_t points, const std::string& answer) {
  if (scanJudge(text, points, answer)) return true;
  const std::string prefix = fmt::format("{} ", points);
  platform::LineReader lines(text);
  while (auto line = lines.Next()) {
    if (line->starts_with(prefix) &&
        platform::FoldCase(line->substr(prefix.size())) == platform::FoldCase(answer)) {
      return true;
    }
  }
  return false;
}

std::shared_ptr<const AnswerIndex> index(const std::string& text,
                                         std::set<int64_t> ignoreCase = {}) {
  platform::MemoryFile f(text);
  auto built = AnswerIndex::Read(f, static_cast<int64_t>(text.size()), std::move(ignoreCase));
  EXPECT_TRUE(built) << built.error().Text();
  return built ? *built : nullptr;
}

std::string upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

// Generated answers.txt files of awkward lines, and the answers a team might
// send: every line's answer and variants of it. The index must judge each
// exactly as the line scan does.
TEST(AnswerIndex, JudgesAsTheLineScanOnGeneratedFiles) {
  std::mt19937 rng(20);
  const std::vector<std::string> pieces = {"a", "Open", "sesame", " ", "  ", "\r", "\t", "é",
                                           "0",  "-",   "%d",     "%s", "x y", "", "É", "OPEN"};
  auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
  size_t agreed = 0, right = 0;
  for (int file = 0; file < 200; ++file) {
    std::string text;
    std::vector<std::pair<int64_t, std::string>> asked;
    const size_t lines = 1 + pick(40);
    for (size_t i = 0; i < lines; ++i) {
      const int64_t points = static_cast<int64_t>(pick(5)) - 1;
      std::string answer;
      for (size_t k = pick(4); k > 0; --k) answer += pieces[pick(pieces.size())];
      asked.emplace_back(points, answer);
      switch (pick(8)) {
        case 0:  // a duplicate of the line before
          text += fmt::format("{} {}\n", points, answer);
          break;
        case 1:  // a line that no reply can form: leading zero or plus sign
          text += fmt::format("0{} {}\n", points, answer);
          text += fmt::format("+{} {}\n", points, answer);
          break;
        case 2:  // a CR line end, or two
          text += fmt::format("{} {}\r\n", points, answer);
          text += fmt::format("{} {}x\r\r\n", points, answer);
          asked.emplace_back(points, answer + "x\r");
          break;
        case 3:
          text += "\n";
          break;
        default:
          break;
      }
      text += fmt::format("{} {}\n", points, answer);
      asked.emplace_back(points + 1, answer);
      asked.emplace_back(points, answer + " ");
      asked.emplace_back(points, " " + answer);
    }
    if (pick(4) == 0) text.pop_back();  // the last line without its line feed
    if (pick(6) == 0) {
      // A line past the line reader's bound ends the file there.
      text.insert(text.size() / 2, std::string(platform::LineReader::kMaxLine + 1, 'L') + "\n");
    }
    asked.emplace_back(1, "");
    asked.emplace_back(1, "a\nb");
    auto judged = index(text);
    auto folding = index(text, {0, 2});
    ASSERT_TRUE(judged && folding);
    for (const auto& [points, answer] : asked) {
      const bool want = scanJudge(text, points, answer);
      ASSERT_EQ(judged->Contains(points, answer), want)
          << "file " << file << ": " << points << " " << ::testing::PrintToString(answer);
      ++agreed;
      right += want;
      // Letter case aside for puzzles 0 and 2, in other case as well.
      for (const std::string& asked : {answer, platform::FoldCase(answer), upper(answer)}) {
        const bool folded = points == 0 || points == 2 ? foldingScanJudge(text, points, asked)
                                                       : scanJudge(text, points, asked);
        ASSERT_EQ(folding->Contains(points, asked), folded)
            << "file " << file << ": " << points << " " << ::testing::PrintToString(asked);
      }
    }
  }
  // The generated cases hold both verdicts in number.
  EXPECT_GT(right, agreed / 10);
  EXPECT_LT(right, agreed);
}

TEST(AnswerIndex, ListsPastTheBoundsAreRefused) {
  const std::string manyLines(kMaxListLines + 1, '\n');
  platform::MemoryFile lines(manyLines);
  auto r = ReadList(lines, "answers.txt", static_cast<int64_t>(manyLines.size()),
                    [](std::string_view) {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "answers.txt holds more than 1048576 lines");

  const std::string exact(kMaxListLines, '\n');
  platform::MemoryFile fits(exact);
  size_t seen = 0;
  EXPECT_TRUE(ReadList(fits, "puzzles.txt", static_cast<int64_t>(exact.size()),
                       [&](std::string_view) { ++seen; }));
  EXPECT_EQ(seen, kMaxListLines);

  platform::MemoryFile empty("");
  r = ReadList(empty, "puzzles.txt", kMaxListBytes + 1, [](std::string_view) {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "puzzles.txt inflates to more than 16 MiB");

  // An entry that holds more than it declares is stopped by what it holds.
  std::string big;
  while (big.size() <= static_cast<size_t>(kMaxListBytes)) big += std::string(60000, 'a') + "\n";
  platform::MemoryFile lying(big);
  r = ReadList(lying, "answers.txt", 10, [](std::string_view) {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "answers.txt inflates to more than 16 MiB");
}

}  // namespace
}  // namespace veskd
