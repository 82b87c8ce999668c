#include "pack/pack.h"

#include <fcntl.h>

#include <algorithm>
#include <memory>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "pack/guessable.h"
#include "pack/hint_list.h"
#include "pack/zipwriter.h"
#include "platform/log.h"
#include "platform/strings.h"
#include "transpile/treeview.h"

namespace pack {

namespace {

using platform::Fail;
using platform::Status;

// "answers.txt" is read as lines of at most this many bytes; a longer line
// would end the reading and lose every answer after it.
constexpr size_t kMaxLine = 65535;

// Where a puzzle's problem lies, as the author finds it in the tree: its
// directory, or the category program that makes it.
std::string puzzlePlace(const transpile::Category& category, const std::string& where,
                        int64_t points) {
  if (dynamic_cast<const transpile::FsCommandCategory*>(&category) != nullptr) {
    return fmt::format("{}/mkcategory, puzzle {}", where, points);
  }
  return fmt::format("{}/{}", where, points);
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

std::string place(const std::string& tree, const std::string& name) {
  return tree.empty() ? name : tree + "/" + name;
}

// A tree whose directories are puzzles is a category given in place of the
// tree; packed, its puzzles would become categories of their own.
Status checkIsTree(const platform::View& tree, const std::vector<platform::FileInfo>& entries,
                   const std::string& treeName) {
  std::vector<std::string> puzzles;
  for (const auto& entry : entries) {
    if (!entry.IsDir()) continue;
    for (const char* source : {"puzzle.md", "puzzle.vesk", "mkpuzzle"}) {
      if (tree.Stat(entry.name + "/" + source)) {
        puzzles.push_back(entry.name);
        break;
      }
    }
  }
  const bool program = bool(tree.Stat("mkcategory"));
  if (puzzles.empty() && !program) return {};
  std::string why = program ? "it holds mkcategory" : "";
  if (!puzzles.empty()) {
    if (!why.empty()) why += " and ";
    why += fmt::format("its director{} {} hold{} puzzles", puzzles.size() == 1 ? "y" : "ies",
                       fmt::join(puzzles, ", "), puzzles.size() == 1 ? "s" : "");
  }
  return Fail(fmt::format(
      "{} is a category, not a puzzle tree: {}; give the directory that holds the categories",
      treeName.empty() ? "the tree" : treeName, why));
}

// The tree's categories with their sorted, distinct point values. Walks the
// tree like the server's inventory, category by category, so that a category
// whose listing fails can be named; every such failure is collected.
platform::Result<transpile::Inventory> inventory(const platform::ViewPtr& tree,
                                                 const std::string& treeName,
                                                 std::vector<std::string>& problems) {
  auto entries = platform::ReadDir(*tree, ".");
  if (!entries) return std::unexpected(entries.error());
  if (auto st = checkIsTree(*tree, *entries, treeName); !st) return std::unexpected(st.error());
  transpile::Inventory out;
  for (const auto& entry : *entries) {
    if (!entry.IsDir()) continue;
    auto category = transpile::NewFsCategory(tree, entry.name);
    auto values = category->Inventory();
    if (!values) {
      const bool program = dynamic_cast<const transpile::FsCommandCategory*>(category.get());
      problems.push_back(fmt::format("{}{}: {}", place(treeName, entry.name),
                                     program ? "/mkcategory" : "", values.error().Text()));
      continue;
    }
    std::sort(values->begin(), values->end());
    values->erase(std::unique(values->begin(), values->end()), values->end());
    if (values->empty()) {
      platform::Logf("Warning: {}: category {} has no puzzles (no numbered puzzle directories)",
                     place(treeName, entry.name), entry.name);
    }
    out[entry.name] = std::move(*values);
  }
  return out;
}

platform::Error problemsError(const std::vector<std::string>& problems) {
  return platform::Error(fmt::format("{}", fmt::join(problems, "\n")));
}

}  // namespace

Verdict CheckPuzzle(const transpile::Puzzle& puzzle, int64_t points, const Options& options) {
  Verdict v;
  for (const auto& answer : puzzle.Answers.value_or(std::vector<std::string>{})) {
    if (answer.find_first_of("\r\n") != std::string::npos) {
      v.errors.push_back("an answer holds a line break");
      break;
    }
    if (fmt::formatted_size("{} {}", points, answer) > kMaxLine) {
      v.errors.push_back("an answer is longer than a line of answers.txt");
      break;
    }
  }
  if (puzzle.AnswerPerTeam) {
    for (size_t i = 0; i < puzzle.Answers.value_or(std::vector<std::string>{}).size(); ++i) {
      if ((*puzzle.Answers)[i].find(transpile::kTeamTokenMarker) == std::string::npos) {
        v.errors.push_back(fmt::format(
            "answer {} holds no {}, yet the puzzle's answers are per team; put the marker "
            "where each team's token belongs",
            i + 1, transpile::kTeamTokenMarker));
      }
    }
  }
  // A per-team puzzle's puzzle.json carries no digests to guess from.
  if (options.answerHashes && puzzle.Answers && !puzzle.AnswerPerTeam) {
    for (size_t i = 0; i < puzzle.Answers->size(); ++i) {
      // The answer itself stays out of the build log.
      if (auto why = GuessableAnswer((*puzzle.Answers)[i])) {
        v.warnings.push_back(
            fmt::format("answer {} ({}) can be found from its digest in puzzle.json; "
                        "pack with -no-hashes to leave the digests out",
                        i + 1, *why));
      }
    }
  }
  if (!puzzle.Answers || puzzle.Answers->empty()) {
    if (options.allowUnanswerable) {
      v.warnings.push_back("no answers, so it cannot be solved");
    } else {
      v.errors.push_back(
          "no answers, so it cannot be solved and no puzzle of its category above it ever "
          "opens; give it an answer, or pack with --allow-unanswerable");
    }
  }
  for (const auto& file : offeredFiles(puzzle)) {
    if (auto st = checkOfferedName(file); !st) v.errors.push_back(st.error().Text());
  }
  for (size_t i = 0; i < puzzle.PaidHints.size(); ++i) {
    // The line's own line feed does not count against the reader's bound.
    if (FormatHintLine(points, puzzle.PaidHints[i]).size() - 1 > kMaxLine) {
      v.errors.push_back(fmt::format("paid hint {} is longer than a line of {}", i + 1, kHintList));
    }
  }
  return v;
}

std::optional<std::string> CheckCategoryName(const std::string& name) {
  if (!name.empty() && !holdsWhiteSpace(name)) return std::nullopt;
  return fmt::format("category {:?}: a category name may not be empty or hold white space", name);
}

transpile::Puzzle PackagedPuzzle(transpile::Puzzle puzzle, bool answerHashes) {
  puzzle.Answers.reset();
  puzzle.PaidHints.clear();
  if (!answerHashes) puzzle.Pre.AnswerHashes.reset();
  puzzle.Debug = transpile::PuzzleDebug{};
  return puzzle;
}

Status WriteVeskball(const transpile::Category& category, const std::string& name,
                     const std::vector<int64_t>& points, platform::File& out,
                     const Options& options) {
  // The two lists open the archive but are complete only once every puzzle
  // has compiled, so all puzzles are compiled and checked before anything
  // is written; every puzzle that fails is reported, not only the first.
  const std::string where = place(options.tree, name);
  std::vector<std::string> problems;
  auto problem = [&](int64_t value, const std::string& what) {
    problems.push_back(fmt::format("{}: {}", puzzlePlace(category, where, value), what));
  };
  std::string puzzlesTxt;
  std::string answersTxt;
  std::string answerCaseTxt;
  std::string hintsTxt;
  std::string perTeamTxt;
  std::vector<transpile::Puzzle> compiled;
  for (int64_t value : points) {
    auto puzzle = category.Puzzle(value);
    if (!puzzle) {
      problem(value, puzzle.error().Text());
      continue;
    }
    const Verdict verdict = CheckPuzzle(*puzzle, value, options);
    for (const auto& warning : verdict.warnings) {
      platform::Logf("Warning: {}: {}", puzzlePlace(category, where, value), warning);
    }
    for (const auto& error : verdict.errors) problem(value, error);
    if (!verdict.errors.empty()) continue;
    for (const auto& answer : puzzle->Answers.value_or(std::vector<std::string>{})) {
      answersTxt += fmt::format("{} {}\n", value, answer);
    }
    if (puzzle->AnswersIgnoreCase) answerCaseTxt += fmt::format("{}\n", value);
    for (const auto& hint : puzzle->PaidHints) hintsTxt += FormatHintLine(value, hint);
    if (puzzle->AnswerPerTeam) perTeamTxt += fmt::format("{}\n", value);
    puzzlesTxt += fmt::format("{}\n", value);
    compiled.push_back(std::move(*puzzle));
  }
  if (!problems.empty()) return Fail(problemsError(problems));

  ZipWriter zip(out, options.entryTime);
  if (auto st = zip.Add("puzzles.txt", puzzlesTxt); !st) return st;
  if (auto st = zip.Add("answers.txt", answersTxt); !st) return st;
  // Only a category with such a puzzle has the list, so veskballs without
  // one are byte for byte what they were before it existed.
  if (!answerCaseTxt.empty()) {
    if (auto st = zip.Add(std::string(kAnswerCaseList), answerCaseTxt); !st) return st;
  }
  if (!hintsTxt.empty()) {
    if (auto st = zip.Add(std::string(kHintList), hintsTxt); !st) return st;
  }
  if (!perTeamTxt.empty()) {
    if (auto st = zip.Add(std::string(kPerTeamList), perTeamTxt); !st) return st;
  }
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
        problem(value, "reading " + file + ": " + opened.status.error().Text());
        continue;
      }
      if (!opened.value) {
        problem(value, "reading " + file + ": no content");
        continue;
      }
      auto data = readAll(*opened.value);
      (void)opened.value->Close();
      if (!data) {
        problem(value, "reading " + file + ": " + data.error().Text());
        continue;
      }
      if (auto st = zip.Add(dir + file, *data); !st) return st;
    }
  }
  if (!problems.empty()) return Fail(problemsError(problems));
  return zip.Finish();
}

platform::Result<std::vector<std::string>> PackTree(const platform::ViewPtr& root,
                                                    const platform::View& out,
                                                    const Options& options) {
  const platform::ViewPtr tree = transpile::NewTreeView(root);
  std::vector<std::string> problems;
  auto categories = inventory(tree, options.tree, problems);
  if (!categories) return std::unexpected(categories.error());

  std::vector<std::string> written;  // categories whose partial file is complete
  auto discard = [&] {
    for (const auto& cat : written) (void)out.Remove(partialName(cat));
  };

  for (const auto& [name, points] : *categories) {
    if (auto why = CheckCategoryName(name)) {
      problems.push_back(fmt::format("{}: {}", place(options.tree, name), *why));
      continue;
    }
    auto file = out.OpenFile(partialName(name), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!file) {
      discard();
      return std::unexpected(file.error());
    }
    auto category = transpile::NewFsCategory(tree, name);
    Status st = WriteVeskball(*category, name, points, **file, options);
    if (st) st = (*file)->Sync();
    Status closed = (*file)->Close();
    if (st && !closed) st = closed;
    if (!st) {
      (void)out.Remove(partialName(name));
      problems.push_back(st.error().Text());
      continue;
    }
    written.push_back(name);
  }
  if (!problems.empty()) {
    discard();
    return Fail(problemsError(problems));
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
