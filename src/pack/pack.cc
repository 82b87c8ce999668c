#include "pack/pack.h"

#include <fcntl.h>

#include <algorithm>
#include <memory>
#include <set>

#include <fmt/format.h>

#include "pack/guessable.h"
#include "pack/zipwriter.h"
#include "platform/log.h"
#include "platform/strings.h"

namespace pack {

namespace {

using platform::Fail;
using platform::Status;

// "answers.txt" is read as lines of at most this many bytes; a longer line
// would end the reading and lose every answer after it.
constexpr size_t kMaxLine = 65535;

platform::Error puzzleError(const std::string& category, int64_t points, const std::string& what) {
  return platform::Error(fmt::format("{}, {} points: {}", category, points, what));
}

// A name a puzzle offers must be a plain relative path so that it is stored,
// looked up and requested as the same entry.
Status checkOfferedName(const std::string& name) {
  if (name.empty()) return Fail("a file is offered under the empty name");
  if (name == "puzzle.json") return Fail("a file is offered as puzzle.json, the puzzle's own name");
  size_t start = 0;
  while (true) {
    size_t slash = name.find('/', start);
    std::string_view seg(name.data() + start,
                         (slash == std::string::npos ? name.size() : slash) - start);
    if (seg.empty() || seg == "." || seg == "..") {
      return Fail(fmt::format("file name {:?} is not a plain relative path", name));
    }
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return {};
}

// White space as the award reader sees it, Unicode spaces included.
bool holdsWhiteSpace(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (platform::SpaceLen(s.substr(i)) > 0) return true;
  }
  return false;
}

platform::Result<std::string> readAll(platform::ReadSeekCloser& stream) {
  std::string data;
  char buf[64 * 1024];
  while (true) {
    auto n = stream.Read(buf, sizeof buf);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return data;
    data.append(buf, *n);
  }
}

// The names a puzzle offers, attachments first, each once.
std::vector<std::string> offeredFiles(const transpile::Puzzle& p) {
  std::vector<std::string> names;
  std::set<std::string> seen;
  for (const auto* list : {&p.Pre.Attachments, &p.Pre.Scripts}) {
    if (!*list) continue;
    for (const auto& name : **list) {
      if (seen.insert(name).second) names.push_back(name);
    }
  }
  return names;
}

// The temporary name of a veskball being written. It does not end in ".vb",
// so a server scanning the directory never opens it.
std::string partialName(const std::string& category) { return "." + category + ".vb.partial"; }

// The tree's categories with their sorted, distinct point values. Walks the
// tree like the server's inventory, category by category, so that a category
// whose listing fails can be named in the error.
platform::Result<transpile::Inventory> inventory(const platform::ViewPtr& tree) {
  auto entries = platform::ReadDir(*tree, ".");
  if (!entries) return std::unexpected(entries.error());
  transpile::Inventory out;
  for (const auto& entry : *entries) {
    if (!entry.IsDir()) continue;
    auto values = transpile::NewFsCategory(tree, entry.name)->Inventory();
    if (!values) return Fail(fmt::format("category {}: {}", entry.name, values.error().Text()));
    std::sort(values->begin(), values->end());
    values->erase(std::unique(values->begin(), values->end()), values->end());
    out[entry.name] = std::move(*values);
  }
  return out;
}

}  // namespace

transpile::Puzzle PackagedPuzzle(transpile::Puzzle puzzle, bool answerHashes) {
  puzzle.Answers.reset();
  if (!answerHashes) puzzle.Pre.AnswerHashes.reset();
  puzzle.Debug = transpile::PuzzleDebug{};
  return puzzle;
}

Status WriteVeskball(const transpile::Category& category, const std::string& name,
                     const std::vector<int64_t>& points, platform::File& out,
                     const Options& options) {
  // The two lists open the archive but are complete only once every puzzle
  // has compiled, so all puzzles are compiled and checked before anything
  // is written.
  std::string puzzlesTxt;
  std::string answersTxt;
  std::vector<transpile::Puzzle> compiled;
  for (int64_t value : points) {
    auto puzzle = category.Puzzle(value);
    if (!puzzle) return Fail(puzzleError(name, value, puzzle.error().Text()));
    for (const auto& answer : puzzle->Answers.value_or(std::vector<std::string>{})) {
      if (answer.find_first_of("\r\n") != std::string::npos) {
        return Fail(puzzleError(name, value, "an answer holds a line break"));
      }
      std::string line = fmt::format("{} {}", value, answer);
      if (line.size() > kMaxLine) {
        return Fail(puzzleError(name, value, "an answer is longer than a line of answers.txt"));
      }
      answersTxt += line + "\n";
    }
    if (options.answerHashes && puzzle->Answers) {
      for (size_t i = 0; i < puzzle->Answers->size(); ++i) {
        // The answer itself stays out of the build log.
        if (auto why = GuessableAnswer((*puzzle->Answers)[i])) {
          platform::Logf(
              "Warning: {}, {} points: answer {} ({}) can be found from its digest in "
              "puzzle.json; pack with -no-hashes to leave the digests out",
              name, value, i + 1, *why);
        }
      }
    }
    if (!puzzle->Answers || puzzle->Answers->empty()) {
      platform::Logf("Warning: {}, {} points: no answers, so it cannot be solved", name, value);
    }
    for (const auto& file : offeredFiles(*puzzle)) {
      if (auto st = checkOfferedName(file); !st) {
        return Fail(puzzleError(name, value, st.error().Text()));
      }
    }
    puzzlesTxt += fmt::format("{}\n", value);
    compiled.push_back(std::move(*puzzle));
  }

  ZipWriter zip(out, options.entryTime);
  if (auto st = zip.Add("puzzles.txt", puzzlesTxt); !st) return st;
  if (auto st = zip.Add("answers.txt", answersTxt); !st) return st;
  for (size_t i = 0; i < points.size(); ++i) {
    int64_t value = points[i];
    const std::string dir = fmt::format("content/{}/", value);
    if (auto st = zip.Add(dir + "puzzle.json", transpile::PuzzleJson(PackagedPuzzle(compiled[i], options.answerHashes)));
        !st) {
      return st;
    }
    for (const auto& file : offeredFiles(compiled[i])) {
      auto opened = category.Open(value, file);
      if (!opened.status) {
        return Fail(puzzleError(name, value, "reading " + file + ": " + opened.status.error().Text()));
      }
      if (!opened.stream) return Fail(puzzleError(name, value, "reading " + file + ": no content"));
      auto data = readAll(*opened.stream);
      (void)opened.stream->Close();
      if (!data) {
        return Fail(puzzleError(name, value, "reading " + file + ": " + data.error().Text()));
      }
      if (auto st = zip.Add(dir + file, *data); !st) return st;
    }
  }
  return zip.Finish();
}

platform::Result<std::vector<std::string>> PackTree(const platform::ViewPtr& tree,
                                                    const platform::View& out,
                                                    const Options& options) {
  auto categories = inventory(tree);
  if (!categories) return std::unexpected(categories.error());

  std::vector<std::string> written;  // categories whose partial file is complete
  auto discard = [&](const std::string& failing) {
    for (const auto& cat : written) (void)out.Remove(partialName(cat));
    if (!failing.empty()) (void)out.Remove(partialName(failing));
  };

  for (const auto& [name, points] : *categories) {
    if (name.empty() || holdsWhiteSpace(name)) {
      discard("");
      return Fail(fmt::format("category {:?}: a category name may not be empty or hold white space",
                              name));
    }
    auto file = out.OpenFile(partialName(name), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!file) {
      discard("");
      return std::unexpected(file.error());
    }
    auto category = transpile::NewFsCategory(tree, name);
    Status st = WriteVeskball(*category, name, points, **file, options);
    if (st) st = (*file)->Sync();
    Status closed = (*file)->Close();
    if (st && !closed) st = closed;
    if (!st) {
      discard(name);
      return std::unexpected(st.error());
    }
    written.push_back(name);
  }

  for (size_t i = 0; i < written.size(); ++i) {
    if (auto st = out.Rename(partialName(written[i]), written[i] + ".vb"); !st) {
      for (size_t j = i; j < written.size(); ++j) (void)out.Remove(partialName(written[j]));
      return std::unexpected(st.error());
    }
  }
  return written;
}

}  // namespace pack
