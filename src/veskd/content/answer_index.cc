/*
 * Reads a veskball's lists line by line within bounds and builds from the answers a set for exact
 * lookup. Read copies the lines into text_ through ReadList, adds folded copies for the puzzles
 * that ignore letter case, and then makes the views of lines_. Contains rebuilds the line from
 * points and answer and looks in one of the two sets, chosen by the puzzle.
 */
#include "veskd/content/answer_index.h"

#include <fmt/format.h>

#include <utility>

#include "platform/casefold.h"
#include "platform/lines.h"
#include "platform/strings.h"

namespace veskd {

namespace {

platform::Error tooLarge(std::string_view name, std::string_view what) {
  return platform::Error(fmt::format("{} {}", name, what));
}

}  // namespace

platform::Status ReadList(platform::ReadSeekCloser& in, std::string_view name,
                          int64_t declaredSize,
                          const std::function<void(std::string_view)>& line) {
  const auto bytesBound = [&] {
    return tooLarge(name, fmt::format("inflates to more than {} MiB", kMaxListBytes >> 20));
  };
  if (declaredSize > kMaxListBytes) return platform::Fail(bytesBound());
  platform::LineReader lines(in);
  size_t count = 0;
  int64_t bytes = 0;
  while (auto l = lines.Next()) {
    // An entry that inflates past its declared size is stopped here too. A
    // line feed is counted after every line, the last one's perhaps missing.
    bytes += static_cast<int64_t>(l->size()) + 1;
    // A list of exactly 16 MiB without a final line feed counts one byte more than it holds, hence
    // the allowance of one.
    if (bytes > kMaxListBytes + 1) return platform::Fail(bytesBound());
    if (++count > kMaxListLines) {
      return platform::Fail(tooLarge(name, fmt::format("holds more than {} lines", kMaxListLines)));
    }
    // Lines given before a bound is hit stay given, so on failure the caller must drop what it
    // collected.
    line(*l);
  }
  return {};
}

platform::Result<std::shared_ptr<const AnswerIndex>> AnswerIndex::Read(
    platform::ReadSeekCloser& in, int64_t declaredSize, std::set<int64_t> ignoreCase) {
  std::shared_ptr<AnswerIndex> index(new AnswerIndex);
  index->ignoreCase_ = std::move(ignoreCase);
  // Offsets are kept while reading, not views, because appending to text_ may move its storage.
  std::vector<std::pair<size_t, size_t>> spans;
  auto read = ReadList(in, "answers.txt", declaredSize, [&](std::string_view line) {
    spans.emplace_back(index->text_.size(), line.size());
    index->text_.append(line);
    if (index->ignoreCase_.empty()) return;
    // The point value stays as written, so that the line matches what it
    // matched before, with the letter case of the answer aside.
    const size_t space = line.find(' ');
    if (space == std::string_view::npos) return;
    auto points = platform::ParseInt64(line.substr(0, space));
    if (!points || !index->ignoreCase_.contains(*points)) return;
    // With puzzle 3 in the set, "3 Open Sesame" is stored as "3 open sesame".
    index->folded_.insert(std::string(line.substr(0, space + 1)) +
                          platform::FoldCase(line.substr(space + 1)));
  });
  if (!read) return platform::Fail(read.error());
  index->lines_.reserve(spans.size());
  for (const auto& [start, size] : spans) index->lines_.emplace(index->text_.data() + start, size);
  return std::shared_ptr<const AnswerIndex>(std::move(index));
}

bool AnswerIndex::Contains(int64_t points, std::string_view answer) const {
  if (ignoreCase_.contains(points)) {
    // The number is written without leading zeros, so a stored "03 x" does not match puzzle 3.
    return folded_.contains(fmt::format("{} {}", points, platform::FoldCase(answer)));
  }
  return lines_.contains(fmt::format("{} {}", points, answer));
}

}  // namespace veskd
